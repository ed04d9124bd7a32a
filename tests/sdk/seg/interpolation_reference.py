"""Shape-based interpolation of a binary label volume written with scipy: along each axis, every run of empty slices
between two labelled ones is filled where the linear blend of the two slices' signed distances (0 on the object's
boundary pixels, negative inside, in millimetres) is at most 0.

Arguments: raw uint8 input, raw uint8 output, z, y, x, spacing along z, y, x[, "time"]. With "time" it prints the
seconds of the best of three runs.
"""
import sys
import time

import numpy
from scipy import ndimage

nz, ny, nx = (int(v) for v in sys.argv[3:6])
spacing = [float(v) for v in sys.argv[6:9]]
mask = numpy.fromfile(sys.argv[1], dtype=numpy.uint8).reshape(nz, ny, nx) != 0


def signed(piece, sampling):
    boundary = piece & ~ndimage.binary_erosion(piece)
    return numpy.where(piece, -ndimage.distance_transform_edt(~boundary, sampling=sampling),
                       ndimage.distance_transform_edt(~piece, sampling=sampling))


def interpolate():
    result = mask.copy()
    for axis in range(3):
        sampling = [spacing[a] for a in range(3) if a != axis]
        labelled = [k for k in range(mask.shape[axis]) if numpy.take(mask, k, axis=axis).any()]
        for first, last in zip(labelled, labelled[1:]):
            if last - first < 2:
                continue
            before = signed(numpy.take(mask, first, axis=axis), sampling)
            after = signed(numpy.take(mask, last, axis=axis), sampling)
            for k in range(first + 1, last):
                w = (k - first) / (last - first)
                index = [slice(None)] * 3
                index[axis] = k
                result[tuple(index)] |= (1 - w) * before + w * after <= 0
    return result


if len(sys.argv) > 9 and sys.argv[9] == "time":
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        interpolated = interpolate()
        best = min(best, time.perf_counter() - start)
    print(best)
else:
    interpolated = interpolate()
interpolated.astype(numpy.uint8).tofile(sys.argv[2])
