"""The thumbnail a user would make with nibabel and scipy: the middle axial slice of a volume sampled bilinearly
(scipy.ndimage.map_coordinates, order 1) at the centres of the pixels of a thumbnail 400 pixels on its longer side,
windowed between the 0.1 % and 99.9 % quantiles of what is shown, as unsigned bytes.

Arguments: a file of the volume's int16 voxels (x fastest), its width, height and depth, and the spacing along x and y.
The volume is wrapped in a nibabel image beforehand (not timed). Prints: mean seconds per thumbnail.
"""
import sys
import time

import nibabel
import numpy
from scipy import ndimage


def thumbnail(volume, spacing, size=400):
    plane = volume[:, :, volume.shape[2] // 2].T.astype(numpy.float64)    # rows are y
    height, width = plane.shape
    extent_x, extent_y = width * spacing[0], height * spacing[1]
    if extent_x >= extent_y:
        out_w, out_h = size, max(1, int(size * extent_y / extent_x))
    else:
        out_w, out_h = max(1, int(size * extent_x / extent_y)), size
    sx = (numpy.arange(out_w) + 0.5) * width / out_w - 0.5
    sy = (numpy.arange(out_h) + 0.5) * height / out_h - 0.5
    rows, columns = numpy.meshgrid(sy, sx, indexing="ij")
    values = ndimage.map_coordinates(plane, [rows, columns], order=1, mode="nearest")
    low, high = numpy.quantile(values, [0.001, 0.999])
    high = high if high > low else low + 1
    return numpy.round(255 * numpy.clip((values - low) / (high - low), 0, 1)).astype(numpy.uint8)


path, width, height, depth = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
spacing = (float(sys.argv[5]), float(sys.argv[6]))
voxels = numpy.fromfile(path, dtype=numpy.int16).reshape((depth, height, width)).transpose(2, 1, 0)
image = nibabel.Nifti1Image(voxels, numpy.diag([spacing[0], spacing[1], 1.0, 1.0]))
volume = numpy.asanyarray(image.dataobj)
runs = 20 if volume.size < 10_000_000 else 10
thumbnail(volume, spacing)
start = time.perf_counter()
for _ in range(runs):
    picture = thumbnail(volume, spacing)
elapsed = (time.perf_counter() - start) / runs
assert max(picture.shape) == 400
print(elapsed)
