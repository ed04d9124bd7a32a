"""The training-data export a Python user would write with nibabel and scipy: each CT volume and its label map read
from NIfTI, the image resampled to 1 mm voxels with linear interpolation, the label values remapped through a table
and the label map resampled with nearest neighbours onto the same grid, both written as NIfTI.

Arguments: output folder, target spacing in mm, remap table as "source:target,...", then pairs of image and label
NIfTI paths. Prints: total seconds.
"""
import os
import sys
import time

import nibabel
import numpy
from scipy import ndimage

output, target, table = sys.argv[1], float(sys.argv[2]), sys.argv[3]
pairs = list(zip(sys.argv[4::2], sys.argv[5::2]))
lookup = numpy.arange(256, dtype=numpy.uint8)
for entry in table.split(","):
    source, value = entry.split(":")
    lookup[int(source)] = int(value)


def resampled_affine(affine, zoom):
    result = affine.copy()
    result[:3, :3] = affine[:3, :3] / numpy.array(zoom)[None, :]
    return result


start = time.perf_counter()
for index, (image_path, label_path) in enumerate(pairs):
    image = nibabel.load(image_path)
    voxels = numpy.asanyarray(image.dataobj)
    spacing = image.header.get_zooms()[:3]
    zoom = [s / target for s in spacing]
    resampled = ndimage.zoom(voxels, zoom, order=1, prefilter=False, output=voxels.dtype, grid_mode=True, mode="grid-constant")
    affine = resampled_affine(image.affine, zoom)
    nibabel.save(nibabel.Nifti1Image(resampled, affine), os.path.join(output, "%d.nii" % index))

    labels = lookup[numpy.asanyarray(nibabel.load(label_path).dataobj)]
    labels = ndimage.zoom(labels, zoom, order=0, output=numpy.uint8, grid_mode=True, mode="grid-constant")
    nibabel.save(nibabel.Nifti1Image(labels, affine), os.path.join(output, "%d-labels.nii" % index))
print(time.perf_counter() - start)
