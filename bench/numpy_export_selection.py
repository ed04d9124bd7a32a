"""Reference for the Export screen benchmark: what one change of the export form costs in numpy.

For N dataset records (slices, a bool tag) it selects the datasets of a tag filter, checks which of eight formats can
write every selected image (a 2D-only format refuses volumes), and splits the selection 70 / 30 with PCG64 (the
generator the export uses), as the screen does on every form change. Prints the median seconds of one change.
Usage: numpy_export_selection.py N
"""
import sys
import time

import numpy

count = int(sys.argv[1])
index = numpy.arange(count)
slices = 100 + index % 200
slices[index % 10 == 0] = 1
reviewed = index % 3 == 0


def one_change(seed):
    selected = numpy.flatnonzero(~reviewed | reviewed)    # the tag filter "any": every dataset
    volumes = slices[selected] > 1
    formats = [True] * 7 + [not volumes.any()]
    rng = numpy.random.Generator(numpy.random.PCG64(seed))
    order = rng.permutation(selected)
    training = order[: len(order) * 70 // 100]
    validation = order[len(order) * 70 // 100:]
    return len(training), len(validation), sum(formats)


times = []
for run in range(15):
    start = time.perf_counter()
    one_change(run + 1)
    times.append(time.perf_counter() - start)
print(sorted(times)[len(times) // 2])
