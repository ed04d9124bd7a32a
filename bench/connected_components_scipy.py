"""Times connected components of a label volume with scipy.ndimage.label as a numpy user would write it: one labelling
per value (face connectivity), the regions renumbered by size.

Arguments: raw uint8 labels, x, y, z. Prints: seconds of the best of three runs.
"""
import sys
import time

import numpy
from scipy import ndimage

x, y, z = (int(v) for v in sys.argv[2:5])
labels = numpy.fromfile(sys.argv[1], dtype=numpy.uint8).reshape(z, y, x)


def components():
    result = numpy.zeros(labels.shape, dtype=numpy.int32)
    count = 0
    for value in numpy.unique(labels):
        regions, found = ndimage.label(labels == value)
        inside = regions > 0
        result[inside] = regions[inside] + count
        count += found
    sizes = numpy.bincount(result.ravel())
    order = numpy.argsort(-sizes, kind="stable")
    renumbered = numpy.empty_like(order)
    renumbered[order] = numpy.arange(len(order))
    return renumbered[result], count


best = float("inf")
for _ in range(3):
    start = time.perf_counter()
    components()
    best = min(best, time.perf_counter() - start)
print(best)
