"""Makes the toy networks of the ML tests and their reference outputs.

Usage: make_toy_models.py <folder> [x y z ...]
Writes toy.pt (TorchScript) and toy.onnx (fixed input 1x1x64x64x64, operators OpenCV's DNN module runs), and for
64^3 and each further x y z size: input_<x>x<y>x<z>.f32 (z, y, x order, x fastest) and scores_<x>x<y>x<z>.f32
(channel, z, y, x), the scores of the same network in python3-torch.
"""
import sys

import numpy as np
import torch


def network():
    torch.manual_seed(7)
    net = torch.nn.Sequential(
        torch.nn.Conv3d(1, 8, 3, padding=1), torch.nn.ReLU(),
        torch.nn.Conv3d(8, 8, 3, padding=1), torch.nn.ReLU(),
        torch.nn.Conv3d(8, 3, 1))
    return net.eval()


def main():
    folder = sys.argv[1]
    sizes = [(64, 64, 64)] + [tuple(int(v) for v in sys.argv[i:i + 3]) for i in range(2, len(sys.argv), 3)]
    net = network()
    example = torch.zeros(1, 1, 64, 64, 64)
    with torch.no_grad():
        torch.jit.trace(net, example).save(f"{folder}/toy.pt")
        torch.onnx.export(net, example, f"{folder}/toy.onnx", opset_version=11, input_names=["input"], output_names=["scores"])
    rng = np.random.default_rng(3)
    for x, y, z in sizes:
        volume = rng.normal(0.0, 1.0, (z, y, x)).astype(np.float32)
        with torch.no_grad():
            scores = net(torch.from_numpy(volume)[None, None])[0].numpy().astype(np.float32)
        volume.tofile(f"{folder}/input_{x}x{y}x{z}.f32")
        scores.tofile(f"{folder}/scores_{x}x{y}x{z}.f32")


if __name__ == "__main__":
    main()
