"""What a numpy user would write to read a project's training data: each image and its label map read from .oxf
(the reader of docs/oxf-format.md, shared with the reader tests), the label values remapped through a look-up table,
both cropped to the region of interest by slicing.

Arguments: remap table "source:target,...", margins "lx,ly,lz,ux,uy,uz", then pairs of image and label-map .oxf
paths. Reads every pair twice (the first pass warms the page cache) and prints the seconds of the faster pass.
"""
import os
import sys
import time

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ml"))
from reader_reference import crop, read_oxf  # noqa: E402

lookup = numpy.arange(256, dtype=numpy.uint8)
for entry in sys.argv[1].split(","):
    source, target = entry.split(":")
    lookup[int(source)] = int(target)
roi = [int(v) for v in sys.argv[2].split(",")]
pairs = list(zip(sys.argv[3::2], sys.argv[4::2]))


def epoch():
    start = time.perf_counter()
    for image_path, label_path in pairs:
        image = [crop(frame, roi) for frame in read_oxf(image_path)]
        labels = [crop(lookup[frame], roi) for frame in read_oxf(label_path)]
        assert image[0].shape == labels[0].shape
    return time.perf_counter() - start


print(min(epoch(), epoch()))
