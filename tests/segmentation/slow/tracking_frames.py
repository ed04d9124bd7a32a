"""The input of the tracking references: stdin n frames of float32 (n, h, w), then the uint8 labels of frame 0 (h, w);
argv: n h w, and the number of slices s for volume frames (n, s, h, w) and labels (s, h, w)."""
import sys
import numpy as np


def read():
    """Returns the frame count, the shape of a frame, the frames and the labels of frame 0."""
    n, h, w = (int(a) for a in sys.argv[1:4])
    slices = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    shape = (slices, h, w) if slices else (h, w)
    voxels = int(np.prod(shape))
    raw = sys.stdin.buffer.read()
    frames = np.frombuffer(raw[:4 * n * voxels], dtype='<f4').reshape(n, *shape)
    labels = np.frombuffer(raw[4 * n * voxels:], dtype=np.uint8).reshape(shape)
    return n, shape, frames, labels
