"""scipy.ndimage reference of the label-map refinement operations.

Arguments: labels.raw image.raw out.raw width height slices label locked(comma list) radius minimum_size
The label map is uint8, the image float32, both x fastest. Writes, one after the other as uint8 maps of the same
size: keep largest, remove small, fill holes, dilate, erode, median, gaussian, image-based refinement, and a mask of
the voxels where the Gaussian result lies so close to 1/2 that a different kernel discretisation may tip it.
"""
import sys

import numpy as np
from scipy import ndimage as ndi

labels_path, image_path, out_path = sys.argv[1:4]
width, height, slices, label = (int(v) for v in sys.argv[4:8])
locked_values = [int(v) for v in sys.argv[8].split(",") if v]
radius, minimum_size = int(sys.argv[9]), int(sys.argv[10])

shape = (height, width) if slices == 1 else (slices, height, width)
data = np.fromfile(labels_path, dtype=np.uint8).reshape(shape)
image = np.fromfile(image_path, dtype=np.float32).reshape(shape).astype(np.float64)
dims = len(shape)
inside = data == label
locked = np.zeros(256, dtype=bool)
locked[locked_values] = True
locked[label] = False


def ball(r):
    grid = np.indices((2 * r + 1,) * dims) - r
    return (grid ** 2).sum(axis=0) <= r * r


def dilate(mask, r):
    return ndi.binary_dilation(mask, structure=ball(r))


def erode(mask, r):
    return ndi.binary_erosion(mask, structure=ball(r), border_value=1)


def components(mask, minimum, count=None):
    numbered, n = ndi.label(mask)
    sizes = np.bincount(numbered.ravel(), minlength=n + 1)[1:]
    order = [i + 1 for i in np.argsort(-sizes, kind="stable") if sizes[i] >= minimum]
    if count is not None:
        order = order[:count]
    return np.isin(numbered, order)


def image_based(mask, r):
    inner, outer, far = erode(mask, r), dilate(mask, r), dilate(mask, 2 * r)
    core = inner if inner.any() else mask
    shell = far & ~outer
    if not core.any() or not shell.any():
        return mask
    mo, so = image[core].mean(), image[core].std()
    mb, sb = image[shell].mean(), image[shell].std()
    floor = max(abs(mo - mb) * 1e-6, 1e-12)
    so, sb = max(so, floor), max(sb, floor)
    band = outer & ~inner
    wanted = mask.copy()
    wanted[band] = (np.abs(image - mo) / so <= np.abs(image - mb) / sb)[band]
    return wanted


def written(wanted):
    out = data.copy()
    out[inside & ~wanted] = 0
    out[~inside & wanted & ~locked[data]] = label
    return out


blurred = ndi.gaussian_filter(inside.astype(np.float64), sigma=radius, mode="nearest")
results = [
    components(inside, 0, 1),
    components(inside, minimum_size),
    ndi.binary_fill_holes(inside),
    dilate(inside, radius),
    erode(inside, radius),
    ndi.median_filter(inside.astype(np.uint8), size=2 * radius + 1, mode="nearest") > 0,
    blurred > 0.5,
    image_based(inside, radius),
]
with open(out_path, "wb") as out:
    for wanted in results:
        out.write(written(wanted).astype(np.uint8).tobytes())
    out.write((np.abs(blurred - 0.5) < 0.02).astype(np.uint8).tobytes())
