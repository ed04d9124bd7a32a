"""skimage reference of the seeded watershed: markers flooded over the sobel gradient of the image, fully connected.

watershed_skimage.py image.raw markers.raw width height slices -> seconds of one run
image.raw holds float32 voxels, markers.raw uint8 (0 undecided), x fastest.
"""
import sys

import numpy as np
from skimage.filters import sobel
from skimage.segmentation import watershed

from bench_timing import best


image_path, markers_path = sys.argv[1], sys.argv[2]
width, height, slices = (int(v) for v in sys.argv[3:6])
image = np.fromfile(image_path, dtype=np.float32).reshape(slices, height, width)
markers = np.fromfile(markers_path, dtype=np.uint8).reshape(slices, height, width)
print(best(lambda: watershed(sobel(image), markers, connectivity=3), runs=1))
