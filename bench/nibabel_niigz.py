"""Times nibabel's save and load of a volume as gzip-compressed NIfTI, the way a Python user keeps label maps.

Arguments: raw voxel file, numpy dtype, width, height, slices, target .nii.gz path.
Prints: save seconds, load seconds, file bytes.
"""
import os
import sys
import time

import nibabel
import numpy

raw, dtype, width, height, slices, target = sys.argv[1:7]
voxels = numpy.fromfile(raw, dtype=dtype).reshape(int(slices), int(height), int(width)).transpose(2, 1, 0)
affine = numpy.diag([0.7, 0.7, 1.5, 1.0])

start = time.perf_counter()
nibabel.save(nibabel.Nifti1Image(voxels, affine), target)
saved = time.perf_counter() - start

start = time.perf_counter()
loaded = numpy.asanyarray(nibabel.load(target).dataobj)
read = time.perf_counter() - start
assert loaded.shape == voxels.shape and loaded.dtype == voxels.dtype

print(saved, read, os.path.getsize(target))
