"""NIfTI files whose sform and qform differ, written with nibabel, for the reader's tests.

Usage: nifti_forms.py FOLDER
Writes one 5 x 4 x 3 int16 file per case and prints JSON: {case: {"file": name, "affine": the 4 x 4 voxel-to-world
matrix (RAS) that nibabel reads, "apart": true when the file sets both forms and they differ}}.
"""

import gzip
import json
import logging
import os
import sys

import nibabel
import numpy as np


def rotation_z(degrees):
    c, s = np.cos(np.radians(degrees)), np.sin(np.radians(degrees))
    return np.array([[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]])


def affine(rotation, zooms, offset):
    matrix = np.eye(4)
    matrix[:3, :3] = rotation @ np.diag(zooms)
    matrix[:3, 3] = offset
    return matrix


QFORM = affine(np.eye(3), [0.8, 0.9, 2.5], [-12.0, 30.0, 5.0])
ROTATED = affine(rotation_z(20.0), [0.8, 0.9, 2.5], [-2.0, 30.0, 5.0])
SHEARED = QFORM.copy()
SHEARED[:3, 2] = [0.0, 2.5 * np.sin(np.radians(15.0)), 2.5]

CASES = {
    # sform, sform code, qform, qform code
    "both_differ": (ROTATED, 1, QFORM, 1),
    "both_agree": (QFORM, 2, QFORM, 1),
    "sform_only": (ROTATED, 2, QFORM, 0),
    "qform_only": (ROTATED, 0, QFORM, 1),
    "sheared_sform": (SHEARED, 1, QFORM, 1),
    # As nibabel writes a new image: the sform alone, pixdim its column lengths.
    "sheared_sform_only": (SHEARED, 2, QFORM, 0),
}

# pixdim (from byte 80) written over a file with the sform alone: nibabel places such files by the sform all the same.
PIXDIM = {
    "sform_only_other_pixdim": ((ROTATED, 2, QFORM, 0), [1.0, 1.0, 1.0]),
    "sform_only_negative_pixdim": ((QFORM, 2, QFORM, 0), [-0.8, 0.9, 2.5]),
}


def main(folder):
    # nibabel logs that it reads a negative pixdim as its absolute value; the JSON is the only output.
    logging.disable(logging.ERROR)
    out = {}
    data = (np.arange(60).reshape(5, 4, 3) * 3).astype(np.int16)
    cases = {name: (forms, None) for name, forms in CASES.items()}
    cases.update(PIXDIM)
    for name, ((sform, scode, qform, qcode), pixdim) in cases.items():
        image = nibabel.Nifti1Image(data, None)
        image.set_qform(qform, int(qcode))
        image.set_sform(sform, int(scode))
        path = os.path.join(folder, name + ".nii.gz")
        nibabel.save(image, path)
        if pixdim:
            raw = bytearray(gzip.decompress(open(path, "rb").read()))
            raw[80:92] = np.array(pixdim, "<f4").tobytes()
            open(path, "wb").write(gzip.compress(bytes(raw)))
        header = nibabel.load(path).header
        out[name] = {"file": name + ".nii.gz", "affine": nibabel.load(path).affine.tolist(),
                     "apart": bool(scode > 0 and qcode > 0 and not np.allclose(header.get_sform(), header.get_qform(), atol=1e-3))}
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1])
