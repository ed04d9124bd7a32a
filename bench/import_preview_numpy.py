# The import preview in numpy: a copy of the current label map, the source's values through a look-up table, the
# voxels of locked labels put back. Prints the best of three times in seconds.
import sys
import time

import numpy as np

source_path, current_path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
source = np.fromfile(source_path, dtype=np.uint8, count=count)
current = np.fromfile(current_path, dtype=np.uint8, count=count)
lut = np.zeros(256, np.uint8)
lut[1], lut[2], lut[3] = 2, 2, 1
locked = np.zeros(256, bool)
locked[2] = True
best = 1e30
for _ in range(3):
    start = time.perf_counter()
    preview = current.copy()
    preview[:] = lut[source]
    keep = locked[current]
    preview[keep] = current[keep]
    best = min(best, time.perf_counter() - start)
print(best)
