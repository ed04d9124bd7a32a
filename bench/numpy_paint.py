"""The numpy references of the label painting benchmarks.

  numpy_paint.py ball SIZE RADIUS    mean seconds of painting a ball of RADIUS voxels (1 mm spacing) into a SIZE^3
                                     label map: a distance mask over the ball's bounding box, written where it holds
  numpy_paint.py threshold X Y Z     mean seconds of labelling a short X*Y*Z frame where 300 <= value <= 700,
                                     sparing the voxels of a preserved label
"""
import sys
import time

import numpy


def ball(size, radius):
    labels = numpy.zeros((size, size, size), numpy.uint8)
    r = int(numpy.ceil(radius))
    offsets = numpy.arange(-r, r + 1)
    dz, dy, dx = numpy.meshgrid(offsets, offsets, offsets, indexing='ij')
    runs = 200
    start = time.perf_counter()
    for i in range(runs):
        cz, cy, cx = size // 2, size // 2, size // 4 + i
        box = labels[cz - r:cz + r + 1, cy - r:cy + r + 1, cx - r:cx + r + 1]
        # A fresh distance test per dab, as a brush on an anisotropic grid must do.
        inside = (dx * dx + dy * dy + dz * dz) <= radius * radius
        box[inside] = 1
    return (time.perf_counter() - start) / runs


def threshold(x, y, z):
    rng = numpy.random.default_rng(1)
    values = rng.integers(-1000, 1000, size=(z, y, x), dtype=numpy.int16)
    labels = numpy.zeros((z, y, x), numpy.uint8)
    labels[:, :10, :] = 2
    preserved = numpy.zeros(256, bool)
    preserved[2] = True
    runs = 5
    start = time.perf_counter()
    for _ in range(runs):
        chosen = (values >= 300) & (values <= 700) & ~preserved[labels]
        labels[chosen] = 1
    return (time.perf_counter() - start) / runs


if __name__ == '__main__':
    if sys.argv[1] == 'ball':
        print(ball(int(sys.argv[2]), float(sys.argv[3])))
    else:
        print(threshold(*map(int, sys.argv[2:5])))
