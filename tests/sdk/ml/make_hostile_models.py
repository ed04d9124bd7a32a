"""Makes model files that attack the process that loads them, for the model process's tests.

Usage: make_hostile_models.py <folder>
Writes allocate.pt (TorchScript whose __setstate__ takes 2 GiB), loop.pt (TorchScript whose __setstate__ never
ends), loop-forward.pt (TorchScript whose forward never ends), spin-positive.pt (TorchScript whose forward never ends on
a volume with a positive voxel and gives any other volume two classes, the second everywhere) and external.onnx with its weights in external.bin beside it (OpenCV's DNN module, given the model's bytes,
divides by the missing data's size while it loads and dies of SIGFPE).
"""
import sys
from typing import Tuple

import onnx
import torch


class Stateful(torch.nn.Module):
    """A network whose state libtorch restores through its own __setstate__ while it loads the file."""

    def __init__(self):
        super().__init__()
        self.weight = torch.zeros(1)

    def forward(self, x):
        return x

    @torch.jit.export
    def __getstate__(self) -> Tuple[torch.Tensor, bool]:
        return (self.weight, self.training)


class Allocates(Stateful):
    @torch.jit.export
    def __setstate__(self, state: Tuple[torch.Tensor, bool]):
        self.weight = torch.ones(1 << 29)
        self.training = state[1]


class Loops(Stateful):
    @torch.jit.export
    def __setstate__(self, state: Tuple[torch.Tensor, bool]):
        count = 1
        while count > 0:
            count = count + 2
            count = count - 1
        self.weight = state[0]
        self.training = state[1]


class LoopsForward(torch.nn.Module):
    def forward(self, x):
        count = 1
        while count > 0:
            count = count + 2
            count = count - 1
        return x


class SpinsOnPositiveVoxels(torch.nn.Module):
    def forward(self, x):
        count = 1
        spin = bool(x.max() > 0)
        while spin and count > 0:
            count = count + 2
            count = count - 1
        scores = torch.zeros(1, 2, x.shape[2], x.shape[3], x.shape[4])
        scores[:, 1] = 1.0
        return scores


def main():
    folder = sys.argv[1]
    torch.jit.script(Allocates()).save(f"{folder}/allocate.pt")
    torch.jit.script(Loops()).save(f"{folder}/loop.pt")
    torch.jit.script(LoopsForward()).save(f"{folder}/loop-forward.pt")
    torch.jit.script(SpinsOnPositiveVoxels()).save(f"{folder}/spin-positive.pt")
    net = torch.nn.Sequential(torch.nn.Conv3d(1, 3, 3, padding=1)).eval()
    with torch.no_grad():
        torch.onnx.export(net, torch.zeros(1, 1, 8, 8, 8), f"{folder}/external-inline.onnx", opset_version=11)
    model = onnx.load(f"{folder}/external-inline.onnx")
    onnx.save_model(model, f"{folder}/external.onnx", save_as_external_data=True, all_tensors_to_one_file=True,
                    location="external.bin", size_threshold=0)


if __name__ == "__main__":
    main()
