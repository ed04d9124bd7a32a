"""Times a numpy thumbnail of each volume: its middle slice resampled bilinearly to 400 pixels on the longer side,
windowed between the 0.1 % and 99.9 % quantiles of what is shown, as unsigned bytes. The volumes are read with
nibabel beforehand (not timed: the reading is timed with ITK on the C++ side).

Arguments: NIfTI paths. Prints: mean seconds per thumbnail.
"""
import sys
import time

import nibabel
import numpy


def thumbnail(volume, size=400):
    plane = volume[:, :, volume.shape[2] // 2].T.astype(numpy.float64)    # rows are y
    height, width = plane.shape
    if width >= height:
        out_w, out_h = size, max(1, size * height // width)
    else:
        out_w, out_h = max(1, size * width // height), size
    sx = numpy.clip((numpy.arange(out_w) + 0.5) * width / out_w - 0.5, 0, width - 1)
    sy = numpy.clip((numpy.arange(out_h) + 0.5) * height / out_h - 0.5, 0, height - 1)
    x0, y0 = sx.astype(int), sy.astype(int)
    x1, y1 = numpy.minimum(x0 + 1, width - 1), numpy.minimum(y0 + 1, height - 1)
    fx, fy = (sx - x0)[None, :], (sy - y0)[:, None]
    top = plane[y0][:, x0] * (1 - fx) + plane[y0][:, x1] * fx
    bottom = plane[y1][:, x0] * (1 - fx) + plane[y1][:, x1] * fx
    values = top * (1 - fy) + bottom * fy
    low, high = numpy.quantile(values, [0.001, 0.999])
    high = high if high > low else low + 1
    return numpy.round(255 * numpy.clip((values - low) / (high - low), 0, 1)).astype(numpy.uint8)


times = []
for path in sys.argv[1:]:
    volume = numpy.asanyarray(nibabel.load(path).dataobj)
    start = time.perf_counter()
    image = thumbnail(volume)
    times.append(time.perf_counter() - start)
    assert image.shape == (400, 400)
print(sum(times) / len(times))
