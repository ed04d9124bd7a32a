"""Writes one CT anatomy as two axial DICOM series (pydicom) that mean the same picture: MONOCHROME2 (high values
bright) and MONOCHROME1 (high values dark, every stored value 1000 minus the other's).

Usage: grey_scale_series.py FOLDER
  The anatomy: a 24 x 24 x 12 volume whose values rise from 0 to 600 along x, with a ball of value 1000 off-centre.
  Writes the folders monochrome2/ and monochrome1/.
"""

import os
import sys

import numpy as np
from pydicom.uid import generate_uid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sdk", "dicom"))
from dicom_fixtures import CT_STORAGE, base_dataset, image_pixels  # noqa: E402


def anatomy():
    z, y, x = np.meshgrid(np.arange(12), np.arange(24), np.arange(24), indexing="ij")
    values = (x * 600 // 23).astype(np.uint16)
    ball = (x - 15) ** 2 + (y - 9) ** 2 + ((z - 6) * 2) ** 2 <= 25
    values[ball] = 1000
    return values


def write(folder, photometric, volume):
    os.makedirs(folder, exist_ok=True)
    study, series, frame = generate_uid(), generate_uid(), generate_uid()
    for k in range(volume.shape[0]):
        ds = base_dataset(CT_STORAGE, generate_uid())
        ds.PatientName = "Phantom^Grey"
        ds.PatientID = "GREY-1"
        ds.StudyInstanceUID = study
        ds.SeriesInstanceUID = series
        ds.SeriesDescription = photometric
        ds.FrameOfReferenceUID = frame
        ds.Modality = "CT"
        ds.SeriesNumber = 1
        ds.InstanceNumber = k + 1
        ds.ImagePositionPatient = [-11.5, -11.5, 2.0 * k]
        ds.ImageOrientationPatient = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
        ds.PixelSpacing = [1.0, 1.0]
        ds.SliceThickness = 2.0
        ds.RescaleSlope = 1
        ds.RescaleIntercept = 0
        image_pixels(ds, np.ascontiguousarray(volume[k]))
        ds.PhotometricInterpretation = photometric
        ds.save_as(os.path.join(folder, f"slice{k:03d}.dcm"), write_like_original=False)


if __name__ == "__main__":
    out = sys.argv[1]
    values = anatomy()
    write(os.path.join(out, "monochrome2"), "MONOCHROME2", values)
    write(os.path.join(out, "monochrome1"), "MONOCHROME1", (1000 - values).astype(np.uint16))
