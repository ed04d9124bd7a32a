"""numpy/scipy reference of one drag move of the interactive deformation and of its release.

deformation_scipy.py width height slices -> seconds of: the drag's displacement field on the half-resolution grid
(numpy, the same fall-off 1 - (d / r)^5 around the pointer), and the label map warped through it (the field
upsampled linearly with scipy.ndimage.map_coordinates, the labels read nearest-neighbour). Best of three runs each.
"""
import sys

import numpy as np
from scipy import ndimage as ndi

from bench_timing import best

width, height, slices = (int(v) for v in sys.argv[1:4])
shape = (slices, height, width)
labels = np.zeros(shape, np.uint8)
centre = np.array([slices / 2, height / 2, width / 2])
grid = np.indices(shape, dtype=np.float32)
labels[((grid - centre.reshape(3, 1, 1, 1)) ** 2).sum(axis=0) < (width / 8) ** 2] = 1
del grid
field_shape = tuple(max(n // 2, 1) for n in shape)
radius, spacing = 20.0, 2.0
drag = np.array([0.0, 0.0, 6.0])
to = np.array([n / 2 for n in field_shape], np.float32)


def field():
    voxels = np.indices(field_shape, dtype=np.float32) + 0.5
    offset = voxels - to.reshape(3, 1, 1, 1)
    distance = np.sqrt(((offset * spacing) ** 2).sum(axis=0)) / radius
    weight = np.where(distance < 1.0, 1.0 - distance ** 5, 0.0).astype(np.float32)
    return [-d * weight for d in drag]


displacement = field()


def warp():
    coordinates = np.indices(shape, dtype=np.float32) / 2.0
    moved = [c * 2.0 + ndi.map_coordinates(d, coordinates, order=1, mode="nearest") for c, d in zip(coordinates, displacement)]
    return ndi.map_coordinates(labels, moved, order=0, mode="constant")


print(best(field))
print(best(warp))
