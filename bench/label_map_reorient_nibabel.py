# A label map of the image's size stored on another grid (x reversed and x and y swapped, as a tool that reorients
# on saving writes it), laid onto the image as a nibabel user does it: the file's axes flipped and transposed by the
# two affines (nibabel.orientations), the result made an array in the image's voxel order (x fastest, as ours).
#   write IMAGE LABELS: writes the 512 x 512 x 300 image (uint8 zeros) and the label map, both NIfTI; prints the
#   number of labelled voxels.
#   time IMAGE LABELS OURS: prints the best of three times in seconds and the number of voxels where OURS (the raw
#   bytes of our result, x fastest) differs from nibabel's.
import sys
import time

import nibabel as nib
import numpy as np
from nibabel.orientations import apply_orientation, io_orientation, ornt_transform

SIZE = (512, 512, 300)


def image_affine():
    affine = np.diag([0.7, 0.8, 2.0, 1.0])
    affine[:3, 3] = [-180.0, -200.0, -300.0]
    return affine


def write(image_path, labels_path):
    nib.save(nib.Nifti1Image(np.zeros(SIZE, np.uint8), image_affine()), image_path)
    x, y, z = np.indices(SIZE, dtype=np.uint16)
    labels = ((x // 7 + 2 * (y // 5) + 3 * (z // 3)) % 5).astype(np.uint8)
    # Stored voxel (a, b, k) is the image's voxel (511 - b, a, k).
    stored = np.ascontiguousarray(np.transpose(labels[::-1, :, :], (1, 0, 2)))
    to_image = np.array([[0, -1, 0, SIZE[0] - 1], [1, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], float)
    nib.save(nib.Nifti1Image(stored, image_affine() @ to_image), labels_path)
    print(int(np.count_nonzero(labels)))


def place(image_path, labels_path):
    image = nib.load(image_path)
    labels = nib.load(labels_path)
    turn = ornt_transform(io_orientation(labels.affine), io_orientation(image.affine))
    return np.asfortranarray(apply_orientation(np.asanyarray(labels.dataobj), turn))


def time_it(image_path, labels_path, ours_path):
    best = 1e30
    for _ in range(3):
        start = time.perf_counter()
        placed = place(image_path, labels_path)
        best = min(best, time.perf_counter() - start)
    ours = np.fromfile(ours_path, dtype=np.uint8).reshape(SIZE, order="F")
    print(best, int(np.count_nonzero(ours != placed)))


if sys.argv[1] == "write":
    write(sys.argv[2], sys.argv[3])
else:
    time_it(sys.argv[2], sys.argv[3], sys.argv[4])
