"""Writes one anatomy four ways for the orientation tests: NIfTI files with a plain RAS affine, with the voxels
stored the other way round (LPS-style) and with an oblique affine (nibabel), and an axial DICOM series (pydicom).

Usage: orientation_phantoms.py FOLDER
  Every phantom is a 24 mm cube of value 100 centred on the origin with a marker of value 1000 where the patient's
  right, anterior and superior coordinates all lie between -2 and 10 mm: every plane through the centre cuts it
  off-centre, towards the patient's right, front and head. Writes ras.nii.gz, lps.nii.gz, oblique.nii.gz and the
  folder dicom/.
"""

import os
import sys

import nibabel
import numpy as np
from pydicom.uid import generate_uid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sdk", "dicom"))
from dicom_fixtures import CT_STORAGE, base_dataset, image_pixels  # noqa: E402

HALF = 12.0


def anatomy(ras):
    """Values at points given in RAS millimetres (last axis x, y, z)."""
    inside_body = np.all(np.abs(ras) <= HALF, axis=-1)
    inside_marker = np.all((ras >= -2.0) & (ras <= 10.0), axis=-1)
    return np.where(inside_marker, 1000, np.where(inside_body, 100, 0)).astype(np.int16)


def centred_affine(linear, shape):
    """The affine with this linear part whose voxel grid is centred on the origin."""
    affine = np.eye(4)
    affine[:3, :3] = linear
    affine[:3, 3] = -linear @ ((np.array(shape) - 1) / 2.0)
    return affine


def write_nifti(path, linear, shape):
    affine = centred_affine(linear, shape)
    index = np.stack(np.meshgrid(*[np.arange(n) for n in shape], indexing="ij"), axis=-1).astype(float)
    ras = index @ affine[:3, :3].T + affine[:3, 3]
    image = nibabel.Nifti1Image(anatomy(ras), affine)
    image.set_qform(affine, code=1)
    image.set_sform(affine, code=1)
    nibabel.save(image, path)


def rotation(about_z, about_x):
    cz, sz = np.cos(about_z), np.sin(about_z)
    cx, sx = np.cos(about_x), np.sin(about_x)
    return np.array([[1, 0, 0], [0, cx, -sx], [0, sx, cx]]) @ np.array([[cz, -sz, 0], [sz, cz, 0], [0, 0, 1]])


def write_dicom(folder):
    """An axial series as scanners write it: rows to the patient's left, columns to the back (LPS)."""
    os.makedirs(folder, exist_ok=True)
    study, series, frame = generate_uid(), generate_uid(), generate_uid()
    columns, rows, slices, spacing, thickness = 24, 24, 12, 1.0, 2.0
    first = np.array([-(columns - 1) / 2.0 * spacing, -(rows - 1) / 2.0 * spacing, -(slices - 1) / 2.0 * thickness])
    c, r = np.meshgrid(np.arange(columns), np.arange(rows), indexing="xy")
    for k in range(slices):
        position = first + np.array([0.0, 0.0, k * thickness])
        lps = np.stack([position[0] + c * spacing, position[1] + r * spacing, np.full(c.shape, position[2])], axis=-1)
        ras = lps * np.array([-1.0, -1.0, 1.0])
        ds = base_dataset(CT_STORAGE, generate_uid())
        ds.PatientName = "Phantom^Orientation"
        ds.PatientID = "ORIENT-1"
        ds.StudyInstanceUID = study
        ds.SeriesInstanceUID = series
        ds.FrameOfReferenceUID = frame
        ds.Modality = "CT"
        ds.SeriesNumber = 1
        ds.InstanceNumber = k + 1
        ds.ImagePositionPatient = [float(v) for v in position]
        ds.ImageOrientationPatient = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
        ds.PixelSpacing = [spacing, spacing]
        ds.SliceThickness = thickness
        ds.RescaleSlope = 1
        ds.RescaleIntercept = 0
        image_pixels(ds, anatomy(ras))
        ds.save_as(os.path.join(folder, f"slice{k:03d}.dcm"), write_like_original=False)


if __name__ == "__main__":
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_nifti(os.path.join(out, "ras.nii.gz"), np.diag([1.0, 1.0, 2.0]), (24, 24, 12))
    write_nifti(os.path.join(out, "lps.nii.gz"), np.diag([-1.0, -1.0, 2.0]), (24, 24, 12))
    write_nifti(os.path.join(out, "oblique.nii.gz"), rotation(np.radians(25), np.radians(15)) @ np.diag([1.0, 1.0, 2.0]), (34, 34, 17))
    write_dicom(os.path.join(out, "dicom"))
