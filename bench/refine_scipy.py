"""scipy.ndimage and numpy references of the label-map refinement and the value replacement.

refine_scipy.py refine labels.raw width height slices radius  -> seconds of: largest fill dilate erode median gaussian
refine_scipy.py replace labels.raw width height slices        -> seconds of a 256-entry look-up table applied to the map
Each figure is the best of three runs.
"""
import sys

import numpy as np
from scipy import ndimage as ndi

from bench_timing import best


mode, path = sys.argv[1], sys.argv[2]
width, height, slices = (int(v) for v in sys.argv[3:6])
labels = np.fromfile(path, dtype=np.uint8).reshape(slices, height, width)

if mode == "replace":
    lut = np.arange(256, dtype=np.uint8)
    lut[1], lut[2], lut[7] = 2, 1, 0
    print(best(lambda: lut[labels]))
    sys.exit(0)

radius = int(sys.argv[6])
mask = labels == 1
grid = np.indices((2 * radius + 1,) * 3) - radius
ball = (grid ** 2).sum(axis=0) <= radius * radius


def largest():
    numbered, n = ndi.label(mask)
    sizes = np.bincount(numbered.ravel())
    sizes[0] = 0
    return numbered == sizes.argmax()


operations = [
    largest,
    lambda: ndi.binary_fill_holes(mask),
    lambda: ndi.binary_dilation(mask, structure=ball),
    lambda: ndi.binary_erosion(mask, structure=ball, border_value=1),
    lambda: ndi.median_filter(mask.astype(np.uint8), size=2 * radius + 1, mode="nearest") > 0,
    lambda: ndi.gaussian_filter(mask.astype(np.float32), sigma=radius, mode="nearest") > 0.5,
]
print(" ".join("%.6f" % best(op) for op in operations))
