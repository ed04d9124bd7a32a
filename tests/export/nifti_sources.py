"""Source images of other programs for the NIfTI writer tests, and the checks of what it wrote, done with the
readers of those programs.

Commands (exit status 0 when the check holds, else a message):
  ct FILE                 one 6 x 5 CT slice written with pydicom: unsigned stored values, rescale intercept -1024
  nifti FILE              a 4 x 3 x 5 left-handed int16 volume written with nibabel, with scl_slope 2, scl_inter -1024
  same_as_ct DICOM NIFTI  nibabel's scaled values of NIFTI equal pydicom's modality LUT values of DICOM
  values_as_ct DICOM FILE the values FILE (any exported image format) holds, as the format's reader means them (NIfTI
                          scaled, the .oxf container's shift and scale applied), equal pydicom's modality LUT values
  same_as_nifti SOURCE NIFTI [stored]
                          nibabel gives NIFTI the scaled values and the affine of SOURCE; with "stored" the on-disk
                          type too
"""

import os
import sys

import numpy as np


def write_ct(path):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sdk", "dicom"))
    from dicom_fixtures import CT_STORAGE, base_dataset, image_pixels
    from pydicom.uid import generate_uid

    ds = base_dataset(CT_STORAGE, generate_uid())
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()
    ds.FrameOfReferenceUID = generate_uid()
    ds.Modality = "CT"
    ds.PatientName = "Slice^One"
    ds.PatientID = "P1"
    ds.InstanceNumber = 1
    ds.ImagePositionPatient = [-10.0, 20.0, 30.0]
    ds.ImageOrientationPatient = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
    ds.PixelSpacing = [0.5, 0.75]
    ds.SliceThickness = 2.0
    ds.RescaleSlope = 1
    ds.RescaleIntercept = -1024
    image_pixels(ds, (np.arange(30, dtype=np.uint16).reshape(5, 6) * 97 + 3).astype(np.uint16))
    ds.save_as(path, write_like_original=False)


def write_nifti(path):
    import nibabel

    stored = (np.arange(60).reshape(4, 3, 5) * 7 - 150).astype(np.int16)
    affine = np.diag([-0.5, 0.75, 2.0, 1.0])
    affine[:3, 3] = [12.0, -4.0, 7.5]
    image = nibabel.Nifti1Image(stored, affine, dtype=np.int16)
    image.header.set_slope_inter(2.0, -1024.0)
    assert np.linalg.det(affine[:3, :3]) < 0
    nibabel.save(image, path)


def same_as_ct(dicom_path, nifti_path):
    import nibabel
    import pydicom
    from pydicom.pixel_data_handlers.util import apply_modality_lut

    ds = pydicom.dcmread(dicom_path)
    expected = apply_modality_lut(ds.pixel_array, ds).astype(np.float64)
    image = nibabel.load(nifti_path)
    # NIfTI's first axis runs along the DICOM columns.
    values = np.asarray(image.get_fdata()).reshape(image.shape[0], image.shape[1]).T
    assert values.shape == expected.shape, (values.shape, expected.shape)
    assert np.allclose(values, expected), (values - expected)


def values_as_ct(dicom_path, path):
    import pydicom
    from pydicom.pixel_data_handlers.util import apply_modality_lut

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import check_export

    ds = pydicom.dcmread(dicom_path)
    expected = apply_modality_lut(ds.pixel_array, ds).astype(np.float64)
    if path.endswith(".nii") or path.endswith(".nii.gz"):
        same_as_ct(dicom_path, path)
        return
    image = check_export.read_any(path)[0]
    values = image["data"][0, 0, :, :, 0].astype(np.float64)
    if "scale" in image:
        values = values / image["scale"] - image["shift"]
    assert np.allclose(values, expected), (values - expected)


def same_as_nifti(source_path, nifti_path, stored):
    import nibabel

    source = nibabel.load(source_path)
    image = nibabel.load(nifti_path)
    assert np.allclose(image.affine, source.affine, atol=1e-5), (image.affine, source.affine)
    assert np.allclose(image.get_fdata(), source.get_fdata()), (image.get_fdata() - source.get_fdata())
    if stored:
        assert image.get_data_dtype() == source.get_data_dtype(), (image.get_data_dtype(), source.get_data_dtype())


if __name__ == "__main__":
    command, *arguments = sys.argv[1:]
    if command == "ct":
        write_ct(arguments[0])
    elif command == "nifti":
        write_nifti(arguments[0])
    elif command == "same_as_ct":
        same_as_ct(arguments[0], arguments[1])
    elif command == "values_as_ct":
        values_as_ct(arguments[0], arguments[1])
    elif command == "same_as_nifti":
        same_as_nifti(arguments[0], arguments[1], len(arguments) > 2 and arguments[2] == "stored")
    else:
        sys.exit("unknown command " + command)
