"""Writes a small CT series with pydicom for the import tests.

Usage: dicom_series.py FOLDER SERIES_UID PATIENT_NAME SEX BIRTH_DATE SLICES [MODALITY [POSITIONS]]
  SEX and BIRTH_DATE may be empty; MODALITY is "CT" unless given (only the Modality attribute changes); POSITIONS,
  comma-separated z positions in mm, one per slice, place the slices (else 1 mm apart from 0). Prints JSON: the SOP class UID and the SOP instance UIDs in slice order.
"""

import json
import os
import sys

import numpy as np
from pydicom.uid import generate_uid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sdk", "dicom"))
from dicom_fixtures import CT_STORAGE, base_dataset  # noqa: E402


def write_series(folder, series_uid, patient_name, sex, birth_date, count, modality="CT", positions=None):
    os.makedirs(folder, exist_ok=True)
    study_uid = generate_uid()
    frame_of_reference = generate_uid()
    instances = []
    for index in range(count):
        sop = generate_uid()
        ds = base_dataset(CT_STORAGE, sop)
        ds.PatientName = patient_name
        ds.PatientID = "PID-7"
        ds.PatientSex = sex
        ds.PatientBirthDate = birth_date
        ds.StudyInstanceUID = study_uid
        ds.Modality = modality
        ds.SeriesInstanceUID = series_uid
        ds.SeriesNumber = 1
        ds.FrameOfReferenceUID = frame_of_reference
        ds.InstanceNumber = index + 1
        ds.ImagePositionPatient = [0.0, 0.0, float(positions[index] if positions else index)]
        ds.ImageOrientationPatient = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
        ds.PixelSpacing = [1.0, 1.0]
        ds.SliceThickness = 1.0
        ds.RescaleSlope = 1
        ds.RescaleIntercept = 0
        values = (np.arange(16, dtype=np.int16).reshape(4, 4) + 10 * index).astype(np.int16)
        ds.Rows, ds.Columns = 4, 4
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.BitsAllocated = 16
        ds.BitsStored = 16
        ds.HighBit = 15
        ds.PixelRepresentation = 1
        ds.PixelData = values.tobytes()
        ds.save_as(os.path.join(folder, f"{series_uid}_{index:03d}.dcm"), write_like_original=False)
        instances.append(sop)
    return {"sopClassUid": CT_STORAGE, "sopInstanceUids": instances}


if __name__ == "__main__":
    folder, series_uid, patient_name, sex, birth_date, count = sys.argv[1:7]
    modality = sys.argv[7] if len(sys.argv) > 7 else "CT"
    positions = [float(z) for z in sys.argv[8].split(",")] if len(sys.argv) > 8 else None
    print(json.dumps(write_series(folder, series_uid, patient_name, sex, birth_date, int(count), modality, positions)))
