"""A CT series from a tilted gantry, written with pydicom, and independent checks of what was made of it.

The slices are tilted by 15 degrees (column direction (0, cos 15, -sin 15)) while their positions advance along z,
so the voxel grid is sheared. The series holds a ball and a rod along z whose world positions are known exactly.

Commands (exit status 0 when a check holds, else a message):
  write FOLDER            writes the series; prints the truth as JSON: "ball" (LPS centre, mm), "ballRadius",
                          "rod" (LPS x and y of its axis), "voxelVolume" (mm^3), "ballValue", "rodValue" (HU)
  check_nifti FILE [LABELS]
                          nibabel's affine of FILE (and of the label map LABELS) puts the ball's voxels at the ball's
                          centre and the rod's voxels on its axis in every slice; the sform holds that affine and the
                          qform is unset (no rigid placement holds the sheared grid)
  check_landmark JSON NIFTI
                          the first landmark of the annotation file JSON lies at the ball's centre in NIFTI's world
"""

import json
import os
import sys

import numpy as np

SLICES = 30
SIDE = 64
PIXEL = 0.9
STEP = 2.0
TILT = np.radians(15.0)
ORIGIN = np.array([-28.0, -22.0, 40.0])
ROW = np.array([1.0, 0.0, 0.0])
COLUMN = np.array([0.0, np.cos(TILT), -np.sin(TILT)])
BALL_VOXEL = np.array([40.0, 22.0, 21.0])    # column, row, slice
BALL_RADIUS = 5.0
ROD_RADIUS = 3.0
BALL_HU = 1000
ROD_HU = 300
BACKGROUND_HU = -1000


def voxel_to_world(voxel):
    column, row, index = voxel
    return ORIGIN + index * STEP * np.array([0.0, 0.0, 1.0]) + column * PIXEL * ROW + row * PIXEL * COLUMN


BALL = voxel_to_world(BALL_VOXEL)
ROD = voxel_to_world([14.0, 40.0, 0.0])[:2]


def truth():
    return {"ball": BALL.tolist(), "ballRadius": BALL_RADIUS, "rod": ROD.tolist(),
            "voxelVolume": PIXEL * PIXEL * STEP * np.cos(TILT), "ballValue": BALL_HU, "rodValue": ROD_HU}


def slice_values(index):
    rows, columns = np.mgrid[0:SIDE, 0:SIDE].astype(float)
    world = (ORIGIN[:, None, None] + index * STEP * np.array([0.0, 0.0, 1.0])[:, None, None]
             + columns[None] * PIXEL * ROW[:, None, None] + rows[None] * PIXEL * COLUMN[:, None, None])
    hu = np.full((SIDE, SIDE), BACKGROUND_HU, dtype=np.int32)
    hu[np.hypot(world[0] - ROD[0], world[1] - ROD[1]) <= ROD_RADIUS] = ROD_HU
    hu[np.linalg.norm(world - BALL[:, None, None], axis=0) <= BALL_RADIUS] = BALL_HU
    return hu


def write(folder):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sdk", "dicom"))
    from dicom_fixtures import CT_STORAGE, base_dataset, image_pixels
    from pydicom.uid import generate_uid

    os.makedirs(folder, exist_ok=True)
    study, series, frame_of_reference = generate_uid(), generate_uid(), generate_uid()
    for index in range(SLICES):
        ds = base_dataset(CT_STORAGE, generate_uid())
        ds.PatientName = "Tilted^Gantry"
        ds.PatientID = "TILT-15"
        ds.StudyInstanceUID = study
        ds.SeriesInstanceUID = series
        ds.FrameOfReferenceUID = frame_of_reference
        ds.Modality = "CT"
        ds.SeriesNumber = 1
        ds.InstanceNumber = index + 1
        ds.GantryDetectorTilt = 15.0
        ds.ImagePositionPatient = list(map(float, ORIGIN + index * STEP * np.array([0.0, 0.0, 1.0])))
        ds.ImageOrientationPatient = list(map(float, np.concatenate([ROW, COLUMN])))
        ds.PixelSpacing = [PIXEL, PIXEL]
        ds.SliceThickness = STEP
        ds.RescaleSlope = 1
        ds.RescaleIntercept = -1024
        image_pixels(ds, (slice_values(index) + 1024).astype(np.uint16))
        ds.save_as(os.path.join(folder, "slice%03d.dcm" % index), write_like_original=False)
    print(json.dumps(truth()))


def lps(ras):
    return np.array([-ras[0], -ras[1], ras[2]])


def centroid(mask):
    return np.argwhere(mask).mean(axis=0)


def check_placement(image, values, what):
    affine = image.affine
    ball = lps(affine @ np.append(centroid(values >= BALL_HU / 2), 1.0))
    assert np.linalg.norm(ball - BALL) < 0.5, "%s: the ball lies at %s, not at %s" % (what, ball, BALL)
    rod = (values > ROD_HU / 2) & (values < (ROD_HU + BALL_HU) / 2)
    for index in range(values.shape[2]):
        if rod[:, :, index].any():
            at = lps(affine @ np.append(centroid(rod[:, :, index]), [index, 1.0]))
            assert np.hypot(*(at[:2] - ROD)) < 0.5, "%s: slice %d has the rod at %s, not at %s" % (what, index, at[:2], ROD)
    header = image.header
    # No rigid qform holds the sheared grid: the sform alone places it, for every reader.
    assert header["sform_code"] > 0 and header["qform_code"] == 0, (header["sform_code"], header["qform_code"])
    assert np.allclose(header.get_sform(), affine, atol=1e-4), (header.get_sform(), affine)


def check_nifti(path, labels_path=None):
    import nibabel

    image = nibabel.load(path)
    check_placement(image, np.asarray(image.get_fdata()), os.path.basename(path))
    if labels_path:
        labels = nibabel.load(labels_path)
        assert np.allclose(labels.affine, image.affine, atol=1e-4), (labels.affine, image.affine)
        mask = np.asarray(labels.dataobj) > 0
        ball = lps(labels.affine @ np.append(centroid(mask), 1.0))
        assert np.linalg.norm(ball - BALL) < 0.5, "the labelled ball lies at %s, not at %s" % (ball, BALL)


def check_landmark(annotations_path, nifti_path):
    import nibabel

    with open(annotations_path) as file:
        annotation = json.load(file)["annotations"][0]
    world = np.array(annotation["coordinates"]["worldSpace"])
    assert np.linalg.norm(world - BALL) < 1.0, "the landmark lies at %s, %.2f mm from the ball" % (world, np.linalg.norm(world - BALL))
    image = nibabel.load(nifti_path)
    voxel = np.array(annotation["coordinates"]["imageSpace"])
    at = lps(image.affine @ np.append(voxel, 1.0))
    assert np.linalg.norm(at - world) < 0.01, "its voxel %s lies at %s in the image, not at %s" % (voxel, at, world)


if __name__ == "__main__":
    command, *arguments = sys.argv[1:]
    {"write": write, "check_nifti": check_nifti, "check_landmark": check_landmark}[command](*arguments)
