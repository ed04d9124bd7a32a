"""Times per-label statistics with numpy: count, mean and standard deviation through bincount, minimum and maximum
through a sort by label (what a numpy user writes without scipy).

Arguments: raw int16 voxels, raw uint8 labels, x, y, z. Prints: seconds of the best of three runs.
"""
import sys
import time

import numpy

x, y, z = (int(v) for v in sys.argv[3:6])
image = numpy.fromfile(sys.argv[1], dtype="<i2").reshape(z, y, x)
labels = numpy.fromfile(sys.argv[2], dtype=numpy.uint8).reshape(z, y, x)


def statistics():
    flat_labels = labels.ravel()
    values = image.ravel().astype(numpy.float64)
    counts = numpy.bincount(flat_labels, minlength=256)
    sums = numpy.bincount(flat_labels, weights=values, minlength=256)
    squares = numpy.bincount(flat_labels, weights=values * values, minlength=256)
    present = numpy.nonzero(counts[1:])[0] + 1
    means = sums[present] / counts[present]
    deviations = numpy.sqrt(numpy.maximum(squares[present] / counts[present] - means * means, 0))
    order = numpy.argsort(flat_labels, kind="stable")
    sorted_values = values[order]
    starts = numpy.concatenate(([0], numpy.cumsum(counts)[:-1]))
    minima = numpy.minimum.reduceat(sorted_values, starts[present])
    maxima = numpy.maximum.reduceat(sorted_values, starts[present])
    return means, deviations, minima, maxima


best = float("inf")
for _ in range(3):
    start = time.perf_counter()
    statistics()
    best = min(best, time.perf_counter() - start)
print(best)
