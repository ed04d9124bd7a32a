"""DICOM fixtures for the sdk/dicom tests, written with pydicom, and independent reads of what the tests wrote.

Commands (results are JSON on standard output):
  series FOLDER     two series in one folder (twelve CT slices with shuffled file names, one enhanced MR
                    multi-frame file) plus files that must be skipped; prints what pydicom knows of each series
  segmentation FILE reads a segmentation object and prints its references, segments and frames
  multiframe FOLDER the multi-frame image objects and dose grids (of one frame too) below the folder, each frame
                    with the world positions of its first pixel and of the pixel diagonally next to it, and the sum of
                    its real values
  frames KIND FOLDER COUNT SIDE
                    objects of SIDE x SIDE 16-bit frames of zeros without a place in space (each frame an image of
                    its own): KIND "deflated" or "rle" writes one object of COUNT frames in a few kilobytes, "slices"
                    COUNT single-frame objects as stored
  hostile FOLDER    small objects that are damaged or inconsistent in one way each (a file meta VR changed, an unknown
                    VR on the SOP instance UID, a colour model that needs three samples on one, a fragment longer than
                    the file, a JPEG frame smaller than the image, an undefined length where none may be, palette
                    tables of another width than their descriptors give, five samples a pixel, a planar configuration
                    of 2, an item or delimiter outside any sequence, an element past the end of its item, an element
                    among fragments, no transfer syntax, attributes and element headers GDCM cannot take),
                    a valid slice and a valid palette image with 16-bit tables, an RLE slice and a copy with bytes
                    after it that are no element (in a folder of their own), one-frame dose grids without their
                    number of frames; prints the cases with their paths, and
                    the RGB values pydicom's conversion gives the palette image
  colours FOLDER    a green disc on grey in the colour models that need converting (YBR_FULL and YBR_FULL_422 as
                    stored, YBR_FULL_422 in JPEG, PALETTE COLOR); prints each file with the RGB values pydicom gives
                    it (its pixels through convert_color_space or apply_color_lut)
  tilted FOLDER     stacks of slices on a tilted gantry and one turned about z; prints each stack's folder
  sparse-segmentation SERIES FILE SLICES LABELS [THICKNESS [SPACING]]
                    a segmentation of SERIES with a segment for each of the comma-separated LABELS, a box of each on
                    each of the comma-separated slices only (positions in slices, between them too), written as another
                    program writes one, with the series' slice thickness or THICKNESS and, when given, SPACING between
                    slices; prints each frame's slice, segment and box
  chain-segmentation SERIES FILE SLICES LABELS
                    as sparse-segmentation, each segment's boxes 4 columns right of the one before: only neighbours
                    overlap
  other-patient-segmentation SERIES FILE SLICES LABELS NAME ID
                    as sparse-segmentation, of the patient NAME (ID) under the series' identifiers
  sweep FOLDER      a small valid slice, then copies of it with one element's VR or length changed, every element
                    of the file a few ways; prints the paths
"""

import json
import os
import random
import struct
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.encaps import encapsulate
from pydicom.uid import (DeflatedExplicitVRLittleEndian, ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian,
                         JPEGBaseline8Bit, RLELossless, generate_uid)

CT_STORAGE = "1.2.840.10008.5.1.4.1.1.2"
ENHANCED_MR_STORAGE = "1.2.840.10008.5.1.4.1.1.4.1"


def base_dataset(sop_class, sop_instance):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = sop_instance
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.preamble = b"\0" * 128
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = sop_instance
    return ds


def patient(ds, study_uid):
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.PatientName = "Müller^Jörg"
    ds.PatientID = "PID-0042"
    ds.PatientBirthDate = "19700131"
    ds.PatientSex = "M"
    ds.StudyInstanceUID = study_uid
    ds.StudyDate = "20240229"
    ds.StudyDescription = "Abdomen"
    ds.StudyID = "1"
    ds.AccessionNumber = ""
    ds.ReferringPhysicianName = ""


def unit(v):
    v = np.asarray(v, dtype=float)
    return v / np.linalg.norm(v)


def orientation(angle_z, tilt_x):
    """Row and column directions rotated about z, then about x."""
    cz, sz = np.cos(angle_z), np.sin(angle_z)
    cx, sx = np.cos(tilt_x), np.sin(tilt_x)
    rz = np.array([[cz, -sz, 0], [sz, cz, 0], [0, 0, 1]])
    rx = np.array([[1, 0, 0], [0, cx, -sx], [0, sx, cx]])
    r = rx @ rz
    return unit(r[:, 0]), unit(r[:, 1])


def image_pixels(ds, values):
    ds.Rows, ds.Columns = values.shape[-2], values.shape[-1]
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = 16
    ds.BitsStored = 16
    ds.HighBit = 15
    ds.PixelRepresentation = 1 if values.dtype == np.int16 else 0
    ds.PixelData = values.tobytes()


def write_ct_series(folder, study_uid, rng, count=12, rows=24, columns=32):
    series_uid = generate_uid()
    frame_of_reference = generate_uid()
    row, col = orientation(np.radians(30), np.radians(10))
    normal = np.cross(row, col)
    origin = np.array([-40.0, 25.5, 112.25])
    names = [f"{rng.getrandbits(40):010x}" for _ in range(count)]
    slices = []
    for index in range(count):
        sop = generate_uid()
        ds = base_dataset(CT_STORAGE, sop)
        patient(ds, study_uid)
        ds.Modality = "CT"
        ds.SeriesInstanceUID = series_uid
        ds.SeriesNumber = 3
        ds.SeriesDescription = "Portal venous"
        ds.SeriesDate = "20240229"
        ds.FrameOfReferenceUID = frame_of_reference
        # Instance numbers run against the geometry: the loader must order by position.
        ds.InstanceNumber = count - index
        position = origin + index * 2.5 * normal
        ds.ImagePositionPatient = [f"{v:.6f}" for v in position]
        ds.ImageOrientationPatient = [f"{v:.8f}" for v in list(row) + list(col)]
        ds.PixelSpacing = ["0.6", "0.7"]
        ds.SliceThickness = "2.5"
        ds.RescaleSlope = "1"
        ds.RescaleIntercept = "-1024"
        values = (np.arange(rows * columns, dtype=np.int32).reshape(rows, columns) * 3 + index * 100 - 500).astype(np.int16)
        image_pixels(ds, values)
        path = os.path.join(folder, names[index])
        ds.save_as(path, write_like_original=False)
        slices.append({"sop": sop, "position": position.tolist(), "sum": int(values.astype(np.int64).sum()),
                       "first": int(values[0, 0]), "last": int(values[-1, -1]), "path": path})
    return {"series": series_uid, "frameOfReference": frame_of_reference, "modality": "CT", "rows": rows, "columns": columns,
            "row": row.tolist(), "column": col.tolist(), "spacing": [0.7, 0.6, 2.5], "slope": 1.0, "intercept": -1024.0,
            "slices": slices, "description": "Portal venous"}


def write_mr_multiframe(folder, study_uid):
    series_uid = generate_uid()
    sop = generate_uid()
    row, col = orientation(np.radians(-20), np.radians(0))
    normal = np.cross(row, col)
    origin = np.array([5.0, -7.0, 30.0])
    frames, rows, columns = 6, 16, 20
    order = [3, 0, 5, 1, 4, 2]    # frames are stored out of geometric order
    ds = base_dataset(ENHANCED_MR_STORAGE, sop)
    patient(ds, study_uid)
    ds.Modality = "MR"
    ds.SeriesInstanceUID = series_uid
    ds.SeriesNumber = 7
    ds.SeriesDescription = "T2 multi-frame"
    ds.FrameOfReferenceUID = generate_uid()
    ds.InstanceNumber = 1
    ds.NumberOfFrames = frames
    shared = Dataset()
    plane_orientation = Dataset()
    plane_orientation.ImageOrientationPatient = [f"{v:.8f}" for v in list(row) + list(col)]
    shared.PlaneOrientationSequence = Sequence([plane_orientation])
    measures = Dataset()
    measures.PixelSpacing = ["0.5", "0.8"]
    measures.SliceThickness = "3"
    measures.SpacingBetweenSlices = "3"
    shared.PixelMeasuresSequence = Sequence([measures])
    ds.SharedFunctionalGroupsSequence = Sequence([shared])
    per_frame = []
    values = np.zeros((frames, rows, columns), dtype=np.uint16)
    slices = [None] * frames
    for stored, geometric in enumerate(order):
        item = Dataset()
        plane = Dataset()
        position = origin + geometric * 3.0 * normal
        plane.ImagePositionPatient = [f"{v:.6f}" for v in position]
        item.PlanePositionSequence = Sequence([plane])
        content = Dataset()
        content.InStackPositionNumber = geometric + 1
        item.FrameContentSequence = Sequence([content])
        per_frame.append(item)
        values[stored] = (np.arange(rows * columns).reshape(rows, columns) + geometric * 1000).astype(np.uint16)
        slices[geometric] = {"sop": sop, "frame": stored + 1, "position": position.tolist(),
                             "sum": int(values[stored].astype(np.int64).sum()), "first": int(values[stored][0, 0]),
                             "last": int(values[stored][-1, -1])}
    ds.PerFrameFunctionalGroupsSequence = Sequence(per_frame)
    image_pixels(ds, values)
    path = os.path.join(folder, "multiframe.bin")
    ds.save_as(path, write_like_original=False)
    for entry in slices:
        entry["path"] = path
    return {"series": series_uid, "frameOfReference": ds.FrameOfReferenceUID, "modality": "MR", "rows": rows, "columns": columns,
            "row": row.tolist(), "column": col.tolist(), "spacing": [0.8, 0.5, 3.0], "slope": 1.0, "intercept": 0.0,
            "slices": slices, "description": "T2 multi-frame"}


def write_damaged_files(folder, study_uid, good_slice_path):
    with open(os.path.join(folder, "notes.txt"), "w") as handle:
        handle.write("not an image\n")
    with open(os.path.join(folder, "garbage.dcm"), "wb") as handle:
        handle.write(b"\0" * 128 + b"DICM" + bytes(range(256)) * 4)
    # A slice of a third series whose pixel data is cut in the middle.
    ds = pydicom.dcmread(good_slice_path)
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.SeriesInstanceUID = generate_uid()
    truncated = os.path.join(folder, "truncated")
    ds.save_as(truncated, write_like_original=False)
    size = os.path.getsize(truncated)
    with open(truncated, "r+b") as handle:
        handle.truncate(size - 700)
    os.symlink(os.path.join(folder, "missing-target"), os.path.join(folder, "dangling"))


def make_series(folder):
    rng = random.Random(20240229)
    study_uid = generate_uid()
    ct = write_ct_series(folder, study_uid, rng)
    mr = write_mr_multiframe(folder, study_uid)
    write_damaged_files(folder, study_uid, ct["slices"][0]["path"])
    print(json.dumps({"study": study_uid, "patientName": "Müller^Jörg", "patientId": "PID-0042", "birthDate": "19700131",
                      "series": [ct, mr]}))


def read_segmentation(path):
    ds = pydicom.dcmread(path)
    result = {
        "sopClass": ds.SOPClassUID,
        "modality": ds.Modality,
        "patientName": str(ds.get("PatientName", "")),
        "study": ds.get("StudyInstanceUID", ""),
        "frameOfReference": ds.get("FrameOfReferenceUID", ""),
        "rows": int(ds.Rows),
        "columns": int(ds.Columns),
        "referencedSeries": [{"series": item.SeriesInstanceUID,
                              "instances": [ref.ReferencedSOPInstanceUID for ref in item.ReferencedInstanceSequence]}
                             for item in ds.get("ReferencedSeriesSequence", [])],
        "segments": [{"number": int(item.SegmentNumber), "label": item.SegmentLabel} for item in ds.SegmentSequence],
    }
    pixels = ds.pixel_array.reshape(int(ds.NumberOfFrames), ds.Rows, ds.Columns)
    frames = []
    for index, item in enumerate(ds.PerFrameFunctionalGroupsSequence):
        frame = {"segment": int(item.SegmentIdentificationSequence[0].ReferencedSegmentNumber),
                 "position": [float(v) for v in item.PlanePositionSequence[0].ImagePositionPatient],
                 "count": int(pixels[index].sum())}
        derivation = item.get("DerivationImageSequence")
        if derivation:
            frame["source"] = derivation[0].SourceImageSequence[0].ReferencedSOPInstanceUID
        frames.append(frame)
    result["frames"] = frames
    print(json.dumps(result))


def frame_planes(ds, frames):
    """Image position and orientation of each frame as the standard defines them, or None for frames without."""
    per_frame = ds.get("PerFrameFunctionalGroupsSequence")
    shared = ds.get("SharedFunctionalGroupsSequence")

    def from_groups(item, keyword, attribute):
        for groups in (item, shared[0] if shared else None):
            if groups is not None and keyword in groups:
                return groups[keyword][0].get(attribute)
        return None

    if per_frame:
        return [(from_groups(item, "PlanePositionSequence", "ImagePositionPatient"),
                 from_groups(item, "PlaneOrientationSequence", "ImageOrientationPatient"),
                 from_groups(item, "PixelMeasuresSequence", "PixelSpacing")) for item in per_frame]
    position, orient, spacing = ds.get("ImagePositionPatient"), ds.get("ImageOrientationPatient"), ds.get("PixelSpacing")
    if position is None or orient is None:
        return [(None, None, None)] * frames
    offsets = ds.get("GridFrameOffsetVector")
    if offsets is None:
        return [(position, orient, spacing)] * frames
    # RT dose: offsets relative to the first plane when the first is 0, else the planes' z coordinates (axial only).
    normal = np.cross(np.asarray(orient[:3], float), np.asarray(orient[3:], float))
    if float(offsets[0]) == 0.0:
        positions = [np.asarray(position, float) + float(offset) * normal for offset in offsets[:frames]]
    else:
        positions = [np.array([float(position[0]), float(position[1]), float(offset)]) for offset in offsets[:frames]]
    return [(list(p), orient, spacing) for p in positions]


def read_multiframe(folder):
    files = []
    for root, _, names in os.walk(folder):
        for name in sorted(names):
            path = os.path.join(root, name)
            try:
                ds = pydicom.dcmread(path)
                frames = int(ds.get("NumberOfFrames", 1))
            except Exception:
                continue
            if (frames < 2 and "GridFrameOffsetVector" not in ds) or "PixelData" not in ds or ds.SOPClassUID == "1.2.840.10008.5.1.4.1.1.66.4":
                continue
            # RLE colour samples wider than a byte are refused with their reason, not read.
            if ds.file_meta.TransferSyntaxUID == RLELossless and ds.SamplesPerPixel == 3 and ds.BitsAllocated > 8:
                continue
            files.append({"path": path, "rows": int(ds.Rows), "columns": int(ds.Columns), "frames": pydicom_frames(ds, frames)})
    print(json.dumps({"files": files}))


def pydicom_frames(ds, frames):
    """Each frame of multi-frame object `ds` as pydicom reads it: the sum of its real values and, where the standard
    places it, where its first pixel and the pixel diagonally next to it lie."""
    pixels = ds.pixel_array.astype(np.float64).reshape((frames, ds.Rows, ds.Columns, -1))
    slope = float(ds.get("RescaleSlope", 1.0)) * float(ds.get("DoseGridScaling", 1.0))
    intercept = float(ds.get("RescaleIntercept", 0.0))
    result = []
    for index, (position, orient, spacing) in enumerate(frame_planes(ds, frames)):
        frame = {"sum": float((pixels[index] * slope + intercept).sum())}
        if position is not None and orient is not None:
            first = np.asarray(position, float)
            rows_apart, columns_apart = (float(v) for v in (spacing or [1.0, 1.0]))
            diagonal = first + np.asarray(orient[:3], float) * columns_apart + np.asarray(orient[3:], float) * rows_apart
            frame["position"] = first.tolist()
            frame["diagonal"] = diagonal.tolist()
        result.append(frame)
    return result


def rle_frame(side):
    """One frame of zeros in RLE: two byte planes, each row as runs of up to 128 zeros."""
    row = b"".join(bytes([257 - min(128, side - at), 0]) for at in range(0, side, 128))
    segment = row * side
    segment += b"\0" * (len(segment) % 2)
    header = [2, 64, 64 + len(segment)] + [0] * 13
    return b"".join(v.to_bytes(4, "little") for v in header) + segment + segment


def write_frames(kind, folder, count, side):
    series, study = generate_uid(), generate_uid()

    def write(number, frames, syntax):
        ds = base_dataset("1.2.840.10008.5.1.4.1.1.7.3", generate_uid())
        ds.file_meta.TransferSyntaxUID = syntax
        ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
        ds.Modality, ds.SeriesNumber, ds.InstanceNumber = "OT", 1, number
        ds.Rows, ds.Columns, ds.NumberOfFrames = side, side, frames
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
        if syntax == RLELossless:
            ds.PixelData = encapsulate([rle_frame(side)] * frames)
            ds["PixelData"].is_undefined_length = True
            ds["PixelData"].VR = "OB"
        else:
            ds.PixelData = bytes(side * side * 2 * frames)
            ds["PixelData"].VR = "OW"
        ds.save_as(os.path.join(folder, f"{number}.dcm"), write_like_original=False)

    if kind == "slices":
        for number in range(1, count + 1):
            write(number, 1, ExplicitVRLittleEndian)
    else:
        write(1, count, DeflatedExplicitVRLittleEndian if kind == "deflated" else RLELossless)
    print(json.dumps({}))


def write_uneven_stacks(folder):
    """Three stacks of 6 x 5 slices whose every voxel holds 100 times its slice's distance from the first slice, in
    mm: 2.0 mm apart ("even"); 2.0 mm apart but for one gap of 3.1 and one of 2.5 mm ("uneven"); the same gaps on a
    gantry tilted 15 degrees, the slices advancing along z while their columns lean ("tilted")."""
    uneven = [0.0, 2.0, 4.0, 7.1, 9.1, 11.6, 13.6, 15.6]
    stacks = {"even": ([2.0 * k for k in range(8)], 0.0), "uneven": (uneven, 0.0), "tilted": (uneven, 15.0)}
    result = {}
    study = generate_uid()
    for name, (distances, tilt) in stacks.items():
        sub = os.path.join(folder, name)
        os.makedirs(sub, exist_ok=True)
        series, frame = generate_uid(), generate_uid()
        t = np.radians(tilt)
        columns = [0.0, float(np.cos(t)), float(-np.sin(t))]
        origin = np.array([-10.0, 5.0, 30.0])
        positions = [origin + np.array([0.0, 0.0, d]) for d in distances]
        for index, (distance, position) in enumerate(zip(distances, positions)):
            ds = base_dataset(CT_STORAGE, generate_uid())
            patient(ds, study)
            ds.Modality = "CT"
            ds.SeriesInstanceUID = series
            ds.SeriesNumber = len(result) + 1
            ds.SeriesDescription = name
            ds.FrameOfReferenceUID = frame
            ds.InstanceNumber = index + 1
            ds.ImagePositionPatient = [float(v) for v in position]
            ds.ImageOrientationPatient = [1.0, 0.0, 0.0] + columns
            ds.PixelSpacing = [0.8, 0.7]
            ds.SliceThickness = 2.0
            ds.GantryDetectorTilt = tilt
            ds.RescaleSlope = 1
            ds.RescaleIntercept = 0
            image_pixels(ds, np.full((5, 6), int(round(100 * distance)), dtype=np.int16))
            ds.save_as(os.path.join(sub, f"slice{index:03d}.dcm"), write_like_original=False)
        result[name] = {"folder": sub, "positions": [[float(v) for v in p] for p in positions], "distances": distances}
    print(json.dumps(result))


def write_tilted_stacks(folder):
    """Evenly spaced stacks of 12 slices of 16 x 16 pixels, 2 mm apart along z: two on a gantry tilted -20 degrees
    about x (the columns lean, "about x") and about y (the rows lean, "about y"), whose slices do not advance along
    their normal, and one turned 30 degrees about z ("rotated")."""
    t = np.radians(-20.0)
    r = np.radians(30.0)
    stacks = {"about x": ([1.0, 0.0, 0.0], [0.0, float(np.cos(t)), float(-np.sin(t))]),
              "about y": ([float(np.cos(t)), 0.0, float(np.sin(t))], [0.0, 1.0, 0.0]),
              "rotated": ([float(np.cos(r)), float(np.sin(r)), 0.0], [float(-np.sin(r)), float(np.cos(r)), 0.0])}
    result = {}
    study = generate_uid()
    for number, (name, (row, column)) in enumerate(stacks.items()):
        sub = os.path.join(folder, name.replace(" ", "-"))
        os.makedirs(sub, exist_ok=True)
        series, frame = generate_uid(), generate_uid()
        origin = np.array([-6.0, -5.0, 20.0])
        for index in range(12):
            ds = base_dataset(CT_STORAGE, generate_uid())
            patient(ds, study)
            ds.Modality = "CT"
            ds.SeriesInstanceUID = series
            ds.SeriesNumber = number + 1
            ds.FrameOfReferenceUID = frame
            ds.InstanceNumber = index + 1
            ds.ImagePositionPatient = [float(v) for v in origin + np.array([0.0, 0.0, 2.0 * index])]
            ds.ImageOrientationPatient = row + column
            ds.PixelSpacing = [0.8, 0.8]
            ds.SliceThickness = 2.0
            if name != "rotated":
                ds.GantryDetectorTilt = -20.0
            ds.RescaleSlope = 1
            ds.RescaleIntercept = 0
            image_pixels(ds, np.full((16, 16), 10 * index, dtype=np.int16))
            ds.save_as(os.path.join(sub, f"slice{index:03d}.dcm"), write_like_original=False)
        result[name] = {"folder": sub}
    print(json.dumps(result))


def write_sparse_segmentation(series_folder, path, slices, labels, thickness=None, spacing=None, segment_step=3, patient_of=None):
    """A binary segmentation, as another program writes it, of the series in SERIES_FOLDER with one segment of each
    of LABELS in a box on each of the given slices (positions in the order of the slices' positions, counted in
    slices from the first: 9.5 lies half way between slices 9 and 10, one past the last as far beyond it as the
    slices are apart) and no frame elsewhere; each frame lies at its position and names the nearest slice as its
    source. The boxes of segment k lie SEGMENT_STEP k columns to the right of those of the first segment, so that
    segments overlap (with a step of 4 only neighbours do: a chain). The frames are THICKNESS thick (the series' slice
    thickness when None) and SPACING apart when given. PATIENT_OF, a (name, ID) pair, makes it a segmentation of
    another patient under the series' identifiers. Prints each frame's slice, segment and box (rows, columns)."""
    images = [pydicom.dcmread(os.path.join(series_folder, name)) for name in sorted(os.listdir(series_folder))]
    normal = np.cross(np.asarray(images[0].ImageOrientationPatient[:3], float), np.asarray(images[0].ImageOrientationPatient[3:], float))
    images.sort(key=lambda image: float(np.dot(normal, np.asarray(image.ImagePositionPatient, float))))
    first = images[0]
    ds = base_dataset("1.2.840.10008.5.1.4.1.1.66.4", generate_uid())
    for keyword in ("SpecificCharacterSet", "PatientName", "PatientID", "PatientBirthDate", "PatientSex", "StudyInstanceUID",
                    "StudyDate", "StudyID", "AccessionNumber", "ReferringPhysicianName", "FrameOfReferenceUID"):
        if keyword in first:
            setattr(ds, keyword, first.data_element(keyword).value)
    if patient_of is not None:
        ds.PatientName, ds.PatientID = patient_of
    ds.Modality = "SEG"
    ds.SeriesInstanceUID = generate_uid()
    ds.SeriesNumber = 300
    ds.InstanceNumber = 1
    ds.Manufacturer = "Elsewhere"
    ds.ManufacturerModelName = "Sparse"
    ds.DeviceSerialNumber = "1"
    ds.SoftwareVersions = "1"
    ds.ContentDate, ds.ContentTime = "20240229", "120000"
    ds.StudyTime = first.get("StudyTime", "")
    ds.PositionReferenceIndicator = ""
    ds.ImageType = ["DERIVED", "PRIMARY"]
    ds.StudyTime, ds.PositionReferenceIndicator = "120000", ""
    ds.ContentLabel = "SPARSE"
    ds.ContentDescription = ""
    ds.ContentCreatorName = ""
    ds.SegmentationType = "BINARY"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = ds.BitsStored = 1
    ds.HighBit = 0
    ds.PixelRepresentation = 0
    ds.LossyImageCompression = "00"
    ds.Rows, ds.Columns = first.Rows, first.Columns
    segments = []
    for number, label in enumerate(labels):
        segment = Dataset()
        segment.SegmentNumber = number + 1
        segment.SegmentLabel = label
        segment.SegmentAlgorithmType = "MANUAL"
        segment.SegmentedPropertyCategoryCodeSequence = Sequence([_code("91723000", "SCT", "Anatomical Structure")])
        segment.SegmentedPropertyTypeCodeSequence = Sequence([_code("10200004", "SCT", "Liver")])
        segments.append(segment)
    ds.SegmentSequence = Sequence(segments)
    dimension = Dataset()
    dimension.DimensionOrganizationUID = generate_uid()
    ds.DimensionOrganizationSequence = Sequence([dimension])
    index_items = []
    for pointer, group in ((0x0062000B, 0x00620A13), (0x00200032, 0x00209113)):
        item = Dataset()
        item.DimensionOrganizationUID = dimension.DimensionOrganizationUID
        item.DimensionIndexPointer = pointer
        item.FunctionalGroupPointer = group
        index_items.append(item)
    ds.DimensionIndexSequence = Sequence(index_items)
    shared = Dataset()
    plane = Dataset()
    plane.ImageOrientationPatient = first.ImageOrientationPatient
    measures = Dataset()
    measures.PixelSpacing = first.PixelSpacing
    measures.SliceThickness = first.SliceThickness if thickness is None else thickness
    if spacing is not None:
        measures.SpacingBetweenSlices = spacing
    shared.PlaneOrientationSequence = Sequence([plane])
    shared.PixelMeasuresSequence = Sequence([measures])
    ds.SharedFunctionalGroupsSequence = Sequence([shared])
    frames, masks, boxes = [], [], []
    origin = np.asarray(images[0].ImagePositionPatient, float)
    step = (np.asarray(images[-1].ImagePositionPatient, float) - origin) / (len(images) - 1)
    for number, (slice_position, segment_number) in enumerate((s, k) for s in slices for k in range(len(labels))):
        slice_number = number // len(labels)
        source = images[min(int(round(slice_position)), len(images) - 1)]
        place = origin + slice_position * step
        rows = (3 + 2 * slice_number, 9 + 2 * slice_number)
        columns = (2 + 3 * slice_number + segment_step * segment_number, 10 + 3 * slice_number + segment_step * segment_number)
        mask = np.zeros((ds.Rows, ds.Columns), dtype=np.uint8)
        mask[rows[0]:rows[1], columns[0]:columns[1]] = 1
        masks.append(mask)
        boxes.append({"slice": int(slice_position) if float(slice_position).is_integer() else slice_position,
                      "segment": labels[segment_number], "rows": list(rows), "columns": list(columns)})
        item = Dataset()
        position = Dataset()
        position.ImagePositionPatient = [float(v) for v in place]
        item.PlanePositionSequence = Sequence([position])
        identification = Dataset()
        identification.ReferencedSegmentNumber = segment_number + 1
        item.SegmentIdentificationSequence = Sequence([identification])
        content = Dataset()
        content.DimensionIndexValues = [1, number + 1]
        item.FrameContentSequence = Sequence([content])
        referenced = Dataset()
        referenced.ReferencedSOPClassUID = source.SOPClassUID
        referenced.ReferencedSOPInstanceUID = source.SOPInstanceUID
        referenced.PurposeOfReferenceCodeSequence = Sequence([_code("121322", "DCM", "Source image for image processing operation")])
        derivation = Dataset()
        derivation.DerivationCodeSequence = Sequence([_code("113076", "DCM", "Segmentation")])
        derivation.SourceImageSequence = Sequence([referenced])
        item.DerivationImageSequence = Sequence([derivation])
        frames.append(item)
    ds.PerFrameFunctionalGroupsSequence = Sequence(frames)
    ds.NumberOfFrames = len(frames)
    bits = np.packbits(np.concatenate([mask.ravel() for mask in masks]), bitorder="little")
    ds.PixelData = bits.tobytes() + (b"\0" if len(bits) % 2 else b"")
    series_item = Dataset()
    series_item.SeriesInstanceUID = first.SeriesInstanceUID
    instances = []
    for image in images:
        instance = Dataset()
        instance.ReferencedSOPClassUID = image.SOPClassUID
        instance.ReferencedSOPInstanceUID = image.SOPInstanceUID
        instances.append(instance)
    series_item.ReferencedInstanceSequence = Sequence(instances)
    ds.ReferencedSeriesSequence = Sequence([series_item])
    ds.save_as(path, write_like_original=False)
    print(json.dumps({"frames": boxes, "series": first.SeriesInstanceUID, "segmentationSeries": ds.SeriesInstanceUID}))


def _code(value, scheme, meaning):
    item = Dataset()
    item.CodeValue = value
    item.CodingSchemeDesignator = scheme
    item.CodeMeaning = meaning
    return item


def small_slice(path, rows=8, columns=8, photometric="MONOCHROME2", samples=1, bits=16, pixels=None, syntax=ExplicitVRLittleEndian):
    """A small CT slice (uncompressed unless `pixels` brings encapsulated data)."""
    ds = base_dataset(CT_STORAGE, generate_uid())
    ds.file_meta.TransferSyntaxUID = syntax
    patient(ds, generate_uid())
    ds.Modality, ds.SeriesInstanceUID, ds.SeriesNumber, ds.InstanceNumber = "CT", generate_uid(), 1, 1
    ds.ImagePositionPatient = ["0", "0", "0"]
    ds.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
    ds.PixelSpacing = ["1", "1"]
    ds.Rows, ds.Columns = rows, columns
    ds.SamplesPerPixel, ds.PhotometricInterpretation = samples, photometric
    if samples > 1:
        ds.PlanarConfiguration = 0
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits, bits - 1, 0
    if pixels is None:
        dtype = np.uint8 if bits == 8 else np.uint16
        pixels = (np.arange(rows * columns * samples) % 251).astype(dtype).tobytes()
        ds.PixelData = pixels
        ds["PixelData"].VR = "OB" if bits == 8 else "OW"
    else:
        ds.PixelData = pixels
        ds["PixelData"].VR = "OB"
        ds["PixelData"].is_undefined_length = True
    ds.save_as(path, write_like_original=False)
    return ds


def rewritten(path, change):
    """Writes `change` of the file's bytes back to the file."""
    with open(path, "rb") as handle:
        data = handle.read()
    with open(path, "wb") as handle:
        handle.write(change(data))


def spliced(data, at, length, new):
    """`data` with its `length` bytes at `at` replaced by `new`."""
    return data[:at] + new + data[at + length:]


def patched(path, old, new):
    rewritten(path, lambda data: spliced(data, data.index(old), len(old), new))


def palette_image(path):
    """A valid 8-bit PALETTE COLOR image with 16-bit lookup tables, and what pydicom makes of it."""
    from pydicom.pixel_data_handlers.util import apply_color_lut
    ds = small_slice(path, photometric="PALETTE COLOR", bits=8)
    entries = np.arange(256)
    ds.RedPaletteColorLookupTableDescriptor = [256, 0, 16]
    ds.GreenPaletteColorLookupTableDescriptor = [256, 0, 16]
    ds.BluePaletteColorLookupTableDescriptor = [256, 0, 16]
    ds.RedPaletteColorLookupTableData = (entries * 257).astype("<u2").tobytes()
    ds.GreenPaletteColorLookupTableData = ((255 - entries) * 257).astype("<u2").tobytes()
    ds.BluePaletteColorLookupTableData = ((entries * 7 % 256) * 256).astype("<u2").tobytes()
    ds.save_as(path, write_like_original=False)
    read = pydicom.dcmread(path)
    return apply_color_lut(read.pixel_array, read).astype(np.int64).ravel().tolist()


def jpeg_frame(side):
    from io import BytesIO
    from PIL import Image
    out = BytesIO()
    Image.fromarray((np.arange(side * side) % 200).astype(np.uint8).reshape(side, side)).save(out, format="JPEG", quality=95)
    return out.getvalue()


def make_hostile(folder):
    cases = []

    def case(name, **extra):
        cases.append(dict(name=name, path=os.path.join(folder, name + ".dcm"), **extra))
        return cases[-1]["path"]

    path = case("meta-vr")
    small_slice(path)
    patched(path, b"\x02\x00\x12\x00UI", b"\x02\x00\x12\x00EI")
    # The SOP instance UID with an unknown VR: GDCM took characters of the UID for a length of hundreds of megabytes.
    path = case("value-length")
    small_slice(path)
    patched(path, b"\x08\x00\x18\x00UI", b"\x08\x00\x18\x00EI")
    # The file meta information version claims almost 2 GB in a file of a few hundred bytes.
    path = case("length-past-end")
    small_slice(path)
    patched(path, b"\x02\x00\x01\x00OB\x00\x00\x02\x00\x00\x00", b"\x02\x00\x01\x00OB\x00\x00\xf0\xff\xff\x7f")
    for photometric in ("RGB", "HSV", "YBR_FULL_422"):
        small_slice(case("one-sample-" + photometric), photometric=photometric)
    path = case("fragment-length")
    small_slice(path, pixels=encapsulate([rle_frame(8)]), syntax=RLELossless)
    # The fragment after the basic offset table: its length becomes 0xFFFFFFF0.
    rewritten(path, lambda data: spliced(data, data.rindex(b"\xfe\xff\x00\xe0") + 4, 4, b"\xf0\xff\xff\xff"))
    small_slice(case("jpeg-smaller"), rows=32, columns=32, bits=8, pixels=encapsulate([jpeg_frame(16)]), syntax=JPEGBaseline8Bit)
    # Undefined lengths where GDCM cannot take one: in the file meta information, and on a text and a binary value.
    path = case("meta-undefined-length")
    small_slice(path)
    patched(path, b"\x02\x00\x01\x00OB\x00\x00\x02\x00\x00\x00", b"\x02\x00\x01\x00OB\x00\x00\xff\xff\xff\xff")
    for vr, tag, value in (("UT", 0x0040A160, "a text value"), ("OF", 0x00640009, bytes(16))):
        path = case("undefined-length-" + vr)
        ds = small_slice(path)
        ds.add_new(tag, vr, value)
        ds.save_as(path, write_like_original=False)
        element = struct.pack("<HH", tag >> 16, tag & 0xFFFF) + vr.encode()
        patched(path, element + b"\x00\x00" + struct.pack("<I", len(value)), element + b"\x00\x00\xff\xff\xff\xff")
    # Palette tables of another width than their descriptors give.
    for bits, stored in ((8, "<u2"), (16, "u1")):
        path = case(f"palette-{bits}-bit-entries-in-{8 * int(stored[-1])}-bits")
        ds = small_slice(path, photometric="PALETTE COLOR", bits=8)
        for colour in ("Red", "Green", "Blue"):
            setattr(ds, colour + "PaletteColorLookupTableDescriptor", [256, 0, bits])
            setattr(ds, colour + "PaletteColorLookupTableData", np.arange(256).astype(stored).tobytes())
        ds.save_as(path, write_like_original=False)
    path = case("planar-configuration-2")
    ds = small_slice(path, photometric="RGB", samples=3, bits=8)
    ds.PlanarConfiguration = 2
    ds.save_as(path, write_like_original=False)
    # An item where an element must be, and an element where an item must be.
    path = case("item-outside-sequence")
    small_slice(path)
    patched(path, b"\x08\x00\x60\x00CS", b"\xfe\xff\x00\xe0\xff\xff\xff\xff\x08\x00\x60\x00CS")
    path = case("delimiter-outside-sequence")
    small_slice(path)
    patched(path, b"\x08\x00\x60\x00CS", b"\xfe\xff\xdd\xe0\x00\x00\x00\x00\x08\x00\x60\x00CS")
    # An element in a sequence's item claiming almost 4 GB: in an item of defined length, of a sequence of defined
    # length and of one of undefined length.
    for defined in (True, False):
        path = case("element-past-its-item-" + ("in-defined-sequence" if defined else "in-undefined-sequence"))
        ds = small_slice(path)
        item = Dataset()
        item.add_new(0x00420011, "OB", b"\x01\x02\x03\x04")
        ds.add_new(0x00081140, "SQ", Sequence([item]))
        ds[0x00081140].is_undefined_length = not defined
        ds.save_as(path, write_like_original=False)
        patched(path, b"\x42\x00\x11\x00OB\x00\x00\x04\x00\x00\x00", b"\x42\x00\x11\x00OB\x00\x00\x00\x00\x00\xf0")
    path = case("fragments-delimiter-with-length")
    small_slice(path, pixels=encapsulate([rle_frame(8)]), syntax=RLELossless)
    patched(path, b"\xfe\xff\xdd\xe0\x00\x00\x00\x00", b"\xfe\xff\xdd\xe0\x25\x00\x00\x00")
    path = case("element-among-fragments")
    small_slice(path, pixels=encapsulate([rle_frame(8)]), syntax=RLELossless)
    rewritten(path, lambda data: spliced(data, data.rindex(b"\xfe\xff\x00\xe0"), 4, b"\x08\x00\x10\x00"))
    path = case("five-samples")
    ds = small_slice(path, bits=8)
    ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.PlanarConfiguration = 5, "CMYKA", 0
    ds.PixelData = bytes(8 * 8 * 5)
    ds.save_as(path, write_like_original=False)
    # The same with its pixel data under another tag of the group (GDCM reads it as an image all the same).
    other = case("five-samples-other-pixel-data-tag")
    with open(path, "rb") as handle:
        data = handle.read()
    at = data.rindex(b"\xe0\x7f\x10\x00")
    with open(other, "wb") as handle:
        handle.write(data[:at] + b"\xe0\x7f\x10\x01" + data[at + 4:])
    # Attributes GDCM cannot take when it decodes (compressed slices): an orientation of five numbers, a pixel representation of 2, an unknown colour model, 24 bits allocated, a plane orientation macro
    # without its orientation in the shared functional groups.
    def compressed(name, change):
        path = case(name)
        ds = small_slice(path, pixels=encapsulate([rle_frame(8)]), syntax=RLELossless)
        change(ds)
        ds.save_as(path, write_like_original=False)

    compressed("orientation-of-five", lambda ds: setattr(ds, "ImageOrientationPatient", ["1", "0", "0", "0", "1"]))
    compressed("pixel-representation-2", lambda ds: setattr(ds, "PixelRepresentation", 2))
    compressed("unknown-photometric", lambda ds: setattr(ds, "PhotometricInterpretation", "MONOCHROME3"))
    compressed("24-bits-allocated", lambda ds: (setattr(ds, "BitsAllocated", 24), setattr(ds, "BitsStored", 24), setattr(ds, "HighBit", 23)))

    def shared_plane_without_orientation(ds):
        plane = Dataset()
        plane.add_new(0x00200033, "DS", ["1", "0", "0", "0", "1", "0"])
        group = Dataset()
        group.PlaneOrientationSequence = Sequence([plane])
        ds.SharedFunctionalGroupsSequence = Sequence([group])

    compressed("shared-plane-without-orientation", shared_plane_without_orientation)
    # Element headers GDCM stops at: reserved bytes that are not zero, an OB value of undefined length that is not
    # the pixel data, pixel data without a valid VR.
    path = case("reserved-bytes")
    small_slice(path)
    patched(path, b"\x02\x00\x01\x00OB\x00\x00", b"\x02\x00\x01\x00OB\x01\x00")
    path = case("undefined-length-OB")
    ds = small_slice(path)
    ds.add_new(0x00420011, "OB", bytes(8))
    ds.save_as(path, write_like_original=False)
    patched(path, b"\x42\x00\x11\x00OB\x00\x00\x08\x00\x00\x00", b"\x42\x00\x11\x00OB\x00\x00\xff\xff\xff\xff")
    path = case("pixel-data-vr")
    small_slice(path)
    patched(path, b"\xe0\x7f\x10\x00OW", b"\xe0\x7f\x10\x00\x08\x00")
    # File meta information without the transfer syntax.
    path = case("no-transfer-syntax")
    small_slice(path)
    with open(path, "rb") as handle:
        data = handle.read()
    at = data.index(b"\x02\x00\x10\x00UI")
    removed = 8 + struct.unpack("<H", data[at + 6:at + 8])[0]
    data = data[:at] + data[at + removed:]
    group_length = struct.unpack("<I", data[140:144])[0]
    with open(path, "wb") as handle:
        handle.write(data[:140] + struct.pack("<I", group_length - removed) + data[144:])
    # Image orientations that span no plane: rows and columns along no direction, and both along one.
    for name, orientation in (("orientation-zero", ["0"] * 6), ("orientation-parallel", ["1", "0", "0", "1", "0", "0"])):
        path = case(name)
        ds = small_slice(path)
        ds.ImageOrientationPatient = orientation
        ds.save_as(path, write_like_original=False)
    # An enhanced object of four frames in RLE with functional groups for three.
    frame_layout(case("per-frame-groups-one-short"), "enhanced-ct", [0, 1, 0, 1], "one-short", True)
    hostile_rle_frames(case)
    first_read_ends = hostile_fragment_ends(case, os.path.join(folder, "first-read-ends"))
    hostile_samples(case)
    hostile_number_vrs(case)
    hostile_without_pixel_data(case)
    hostile_recognition_codes(case)
    hostile_byte_order(case)
    rescaled = rescaled_slices(os.path.join(folder, "rescaled"))
    doses = single_frame_doses(os.path.join(folder, "single-frame-doses"))
    good = os.path.join(folder, "good.dcm")
    small_slice(good)
    # A compressed slice (decoded by GDCM) and a copy with bytes after its pixel data that are no element, four of them
    # a length of 3.7 GB.
    compressed = os.path.join(folder, "trailing-bytes", "rle.dcm")
    os.makedirs(os.path.dirname(compressed))
    small_slice(compressed, pixels=encapsulate([rle_frame(8)]), syntax=RLELossless)
    trailing = os.path.join(folder, "trailing-bytes", "rle-and-more.dcm")
    with open(compressed, "rb") as source, open(trailing, "wb") as target:
        target.write(source.read() + b"\xda\xff\x24\x49n\x93\xb8\xdd" + bytes(8))
    # Pixel spacings no image can have.
    spacings = {}
    for name, spacing in (("0 x 0", ["0", "0"]), ("0.5 x -0.5", ["-0.5", "0.5"])):
        path = os.path.join(folder, "spacing", name.replace(" ", "") + ".dcm")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        ds = small_slice(path)
        ds.PixelSpacing = spacing
        ds.save_as(path, write_like_original=False)
        spacings[name] = path
    palette = os.path.join(folder, "palette-16-bit-tables.dcm")
    print(json.dumps({"cases": cases, "good": good, "compressed": compressed, "trailing": trailing, "palette": palette,
                      "rgb": palette_image(palette), "firstReadEnds": first_read_ends,
                      "rescaled": rescaled, "doses": doses, "spacings": spacings}))


def rle_frame_of(segments, side):
    """One frame of zeros in RLE of `segments` segments (the header names them all, and offsets as many as it holds)."""
    segment = rle_frame(side)[64:]
    segment = segment[:len(segment) // 2]
    offsets = [64 + index * len(segment) for index in range(min(segments, 15))]
    header = [segments] + offsets + [0] * (15 - len(offsets))
    return b"".join(v.to_bytes(4, "little") for v in header) + segment * segments


def hostile_rle_frames(case):
    """RLE slices whose frame names another number of segments than its image has (GDCM decoded them at once), one of
    more samples than GDCM decodes, one whose samples need more segments than a frame holds and one of 16-bit colour
    samples, whose bytes GDCM puts out of order."""
    for segments in (0, 131072):
        frame = rle_frame(8)
        small_slice(case(f"rle-{segments}-segments"), pixels=encapsulate([struct.pack("<I", segments) + frame[4:]]), syntax=RLELossless)
    small_slice(case("rle-4-samples"), photometric="CMYK", samples=4, bits=8, pixels=encapsulate([rle_frame_of(4, 8)]), syntax=RLELossless)
    small_slice(case("rle-24-segments"), photometric="RGB", samples=3, bits=64, pixels=encapsulate([rle_frame_of(24, 8)]), syntax=RLELossless)
    small_slice(case("rle-16-bit-colour"), photometric="RGB", samples=3, bits=16, pixels=encapsulate([rle_frame_of(6, 8)]), syntax=RLELossless)


def hostile_fragment_ends(case, folder):
    """Two RLE slices whose pixel data ends inside an item header: past the last fragment, in bytes that are no item,
    and in the basic offset table's. Then valid RLE slices, in `folder`, whose first 64 KiB (the reader's first read)
    end inside their pixel data: in the basic offset table's item header (after 0 and 4 of its bytes), in the first
    fragment's and in its value. Returns their paths."""
    for name, cut in (("fragments-without-delimiter", lambda data, at: data[:-8] + b"\xe0\x00\x00\x00\x00"),
                      ("offset-table-cut", lambda data, at: data[:at + 12 + 4])):
        path = case(name)
        small_slice(path, pixels=encapsulate([rle_frame(8)]), syntax=RLELossless)
        rewritten(path, lambda data: cut(data, data.rindex(b"\xe0\x7f\x10\x00")))
    os.makedirs(folder)
    paths = []
    first_read = 64 * 1024
    # Where the pixel data element's header ends, counted back from the end of the first read.
    for name, before in (("in-offset-table-item", 0), ("after-4-bytes-of-offset-table-item", 4), ("in-fragment-item", 8 + 6),
                         ("in-fragment-value", 8 + 8 + 10)):
        path = os.path.join(folder, name + ".dcm")
        ds = small_slice(path, pixels=encapsulate([rle_frame(8)]), syntax=RLELossless)
        ds.private_block(0x0009, "OMBRELIX TEST", create=True).add_new(0x00, "OB", b"")
        ds.save_as(path, write_like_original=False)
        with open(path, "rb") as handle:
            header_end = handle.read().rindex(b"\xe0\x7f\x10\x00") + 12
        ds[0x00091000].value = bytes(first_read - before - header_end)
        ds.save_as(path, write_like_original=False)
        with open(path, "rb") as handle:
            assert handle.read().rindex(b"\xe0\x7f\x10\x00") + 12 == first_read - before
        paths.append(path)
    return paths


def hostile_samples(case):
    """RLE slices of 0 and 2 samples per pixel, which no image has (GDCM took them for an image all the same)."""
    for samples in (0, 2):
        path = case(f"{samples}-samples")
        ds = small_slice(path, pixels=encapsulate([rle_frame(8)]), syntax=RLELossless)
        ds.SamplesPerPixel = samples
        del ds.PhotometricInterpretation
        ds.save_as(path, write_like_original=False)


def hostile_number_vrs(case):
    """RLE slices whose position and pixel spacing, numbers GDCM reads as such, are written as text of other VRs."""
    for name, element, vr in (("position-vr-LO", b"\x20\x00\x32\x00", b"LO"), ("pixel-spacing-vr-CS", b"\x28\x00\x30\x00", b"CS")):
        path = case(name)
        small_slice(path, pixels=encapsulate([rle_frame(8)]), syntax=RLELossless)
        patched(path, element + b"DS", element + vr)


def hostile_without_pixel_data(case):
    """A palette slice without pixel data whose green table is missing too (GDCM read it as an image all the same)."""
    path = case("palette-without-pixel-data")
    palette_image(path)
    ds = pydicom.dcmread(path)
    del ds.PixelData
    del ds.GreenPaletteColorLookupTableData
    ds.save_as(path, write_like_original=False)


def hostile_recognition_codes(case):
    """Objects whose recognition code (0008,0010) names no edition of ACR-NEMA as written: an RLE slice, and ACR-NEMA
    objects (no file meta information, no SOP class) of 12-bit pixels, one with a code padded beyond its even length.
    GDCM read them as images."""
    path = case("recognition-code-XYZ")
    ds = small_slice(path, pixels=encapsulate([rle_frame(8)]), syntax=RLELossless)
    ds.RecognitionCode = "XYZ"
    ds.save_as(path, write_like_original=False)

    def element(group, number, value):
        value = value if isinstance(value, bytes) else value.encode() + b" " * (len(value) % 2)
        return struct.pack("<HHI", group, number, len(value)) + value

    def short(value):
        return struct.pack("<H", value)

    for name, code in (("ACRNEMA_LIBIDO", "ACRNEMA_LIBIDO"), ("padded", "ACR-NEMA 2.0  ")):
        with open(case("recognition-code-" + name), "wb") as handle:
            handle.write(element(0x0008, 0x0010, code) + element(0x0008, 0x0018, generate_uid()) + element(0x0020, 0x000e, generate_uid())
                         + element(0x0028, 0x0002, short(1)) + element(0x0028, 0x0004, "MONOCHROME2") + element(0x0028, 0x0010, short(4))
                         + element(0x0028, 0x0011, short(4)) + element(0x0028, 0x0100, short(12)) + element(0x0028, 0x0101, short(12))
                         + element(0x0028, 0x0102, short(11)) + element(0x0028, 0x0103, short(0)) + element(0x7fe0, 0x0010, bytes(24)))


def hostile_byte_order(case):
    """An object without file meta information that begins with a tag of group 0000, which reads as such in both byte
    orders: little endian, the slice's elements after a DS and an OB value; big endian, the DS holds 512 bytes and the
    element after it (inside the OB value) claims 3 GiB."""
    path = case("no-meta-group-0000")
    small_slice(path)
    with open(path, "rb") as handle:
        data = handle.read()
    elements = data[144 + struct.unpack("<I", data[140:144])[0]:]
    first = b"\x00\x00\x53\x10DS\x02\x001 "
    value = bytearray(600)
    claim = b"\x00\x42\x00\x11OB\x00\x00\xc0\x00\x00\x00"
    at = 8 + 512 - len(first) - 12
    value[at:at + len(claim)] = claim
    with open(path, "wb") as handle:
        handle.write(first + b"\x42\x00\x11\x00OB\x00\x00" + struct.pack("<I", len(value)) + bytes(value) + elements)


def rescaled_slices(folder):
    """Valid 8 x 8 slices (stored values 0 to 63) whose values map to real ones by a rescale slope of 0 (every value
    becomes the intercept) or a negative one: in the object itself, compressed or not, and in the shared and the
    per-frame functional groups. Returns each path with its slope and intercept."""
    os.makedirs(folder)
    slices = []
    for name, slope, where, compressed in (("slope-0", 0, "object", True), ("slope-0-uncompressed", 0, "object", False),
                                           ("slope-0-shared", 0, "shared", True), ("slope-0-per-frame", 0, "per-frame", True),
                                           ("negative-slope", -2, "object", False)):
        path = os.path.join(folder, name + ".dcm")
        ds = small_slice(path, pixels=encapsulate([rle_frame_of_values(8)]) if compressed else None,
                         syntax=RLELossless if compressed else ExplicitVRLittleEndian)
        if where == "object":
            ds.RescaleSlope, ds.RescaleIntercept = str(slope), "7"
        else:
            values = Dataset()
            values.RescaleSlope, values.RescaleIntercept, values.RescaleType = str(slope), "7", "US"
            group = Dataset()
            group.PixelValueTransformationSequence = Sequence([values])
            ds.NumberOfFrames = 1
            if where == "shared":
                ds.SharedFunctionalGroupsSequence = Sequence([group])
            else:
                ds.PerFrameFunctionalGroupsSequence = Sequence([group])
        ds.save_as(path, write_like_original=False)
        slices.append({"path": path, "slope": slope, "intercept": 7})
    return slices


def rle_frame_of_values(side, bits=16):
    """One frame of `bits`-bit values in RLE holding the values 0 to side * side - 1 row by row: one segment for each
    byte of the values, the highest first, each row as one literal run."""
    values = np.arange(side * side, dtype=np.uint32)
    segments = []
    for shift in range(bits - 8, -8, -8):
        plane = (values >> shift) & 0xff
        segment = b"".join(bytes([side - 1]) + bytes(plane[row * side:(row + 1) * side].astype(np.uint8)) for row in range(side))
        segments.append(segment + b"\0" * (len(segment) % 2))
    offsets = [64 + sum(len(segment) for segment in segments[:index]) for index in range(len(segments))]
    header = [len(segments)] + offsets + [0] * (15 - len(segments))
    return b"".join(v.to_bytes(4, "little") for v in header) + b"".join(segments)


def single_frame_doses(folder):
    """Valid one-frame dose grids of 8 x 8 32-bit values (0 to 63 by a dose grid scaling of 0.5) whose frame increment
    pointer names the grid frame offsets and that leave out the number of frames, as an object of one frame may: as
    stored in implicit VR, in big endian and in RLE. Returns each path with the real values pydicom reads, and where
    pydicom places the first pixel and the pixel diagonally next to it."""
    os.makedirs(folder)
    doses = []
    for name, syntax in (("implicit", ImplicitVRLittleEndian), ("big-endian", ExplicitVRBigEndian), ("rle", RLELossless)):
        path = os.path.join(folder, name + ".dcm")
        ds = base_dataset("1.2.840.10008.5.1.4.1.1.481.2", generate_uid())
        ds.file_meta.TransferSyntaxUID = syntax
        ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
        ds.is_little_endian = syntax != ExplicitVRBigEndian
        patient(ds, generate_uid())
        ds.Modality, ds.SeriesInstanceUID, ds.SeriesNumber, ds.InstanceNumber = "RTDOSE", generate_uid(), 1, 1
        ds.ImagePositionPatient = ["10", "20", "-30"]
        ds.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
        ds.PixelSpacing = ["2", "3"]
        ds.Rows, ds.Columns = 8, 8
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 32, 32, 31, 0
        ds.DoseUnits, ds.DoseType, ds.DoseSummationType, ds.DoseGridScaling = "GY", "PHYSICAL", "PLAN", "0.5"
        ds.FrameIncrementPointer = 0x3004000C
        ds.GridFrameOffsetVector = ["0"]
        if syntax == RLELossless:
            ds.PixelData = encapsulate([rle_frame_of_values(8, bits=32)])
            ds["PixelData"].is_undefined_length = True
            ds["PixelData"].VR = "OB"
        else:
            ds.PixelData = np.arange(64, dtype="<u4" if ds.is_little_endian else ">u4").tobytes()
            ds["PixelData"].VR = "OW"
        ds.save_as(path, write_like_original=False)
        ds = pydicom.dcmread(path)
        assert "NumberOfFrames" not in ds
        first = np.asarray(ds.ImagePositionPatient, float)
        orient = np.asarray(ds.ImageOrientationPatient, float)
        rows_apart, columns_apart = (float(v) for v in ds.PixelSpacing)
        doses.append({"path": path, "values": (ds.pixel_array.astype(np.float64) * float(ds.DoseGridScaling)).ravel().tolist(),
                      "position": first.tolist(), "diagonal": (first + orient[:3] * columns_apart + orient[3:] * rows_apart).tolist()})
    return doses


def disc_rgb(side):
    """A green disc (20, 220, 30) on a grey (90, 90, 90) background."""
    y, x = np.mgrid[0:side, 0:side]
    inside = (x - side / 2 + 0.5) ** 2 + (y - side / 2 + 0.5) ** 2 < (side / 3) ** 2
    rgb = np.full((side, side, 3), 90, dtype=np.uint8)
    rgb[inside] = (20, 220, 30)
    return rgb


def pydicom_rgb(path):
    from pydicom.pixel_data_handlers.util import apply_color_lut, convert_color_space
    ds = pydicom.dcmread(path)
    pixels = ds.pixel_array
    if ds.PhotometricInterpretation == "PALETTE COLOR":
        pixels = apply_color_lut(pixels, ds)
    elif ds.PhotometricInterpretation.startswith("YBR"):
        pixels = convert_color_space(pixels, ds.PhotometricInterpretation, "RGB")
    return pixels.astype(np.int64).ravel().tolist()


def make_colours(folder):
    from io import BytesIO
    from PIL import Image
    from pydicom.pixel_data_handlers.util import convert_color_space
    side = 16
    rgb = disc_rgb(side)
    ybr = convert_color_space(rgb, "RGB", "YBR_FULL")
    files = []

    def write(name, photometric, pixels, syntax=ExplicitVRLittleEndian, encapsulated=False):
        path = os.path.join(folder, name + ".dcm")
        ds = small_slice(path, rows=side, columns=side, photometric=photometric, samples=3, bits=8,
                         pixels=pixels if encapsulated else None, syntax=syntax)
        if not encapsulated:
            ds.PixelData = pixels
            ds.save_as(path, write_like_original=False)
        files.append({"name": name, "path": path, "rgb": pydicom_rgb(path)})

    write("ybr-full", "YBR_FULL", ybr.tobytes())
    # 4:2:2 as stored: Y1 Y2 Cb Cr for each pair of pixels in a row.
    pairs = ybr.reshape(side, side // 2, 2, 3)
    stored = np.stack([pairs[:, :, 0, 0], pairs[:, :, 1, 0], pairs[:, :, 0, 1], pairs[:, :, 0, 2]], axis=-1)
    write("ybr-full-422", "YBR_FULL_422", stored.astype(np.uint8).tobytes())
    out = BytesIO()
    Image.fromarray(rgb).save(out, format="JPEG", quality=95, subsampling=1)
    write("ybr-full-422-jpeg", "YBR_FULL_422", encapsulate([out.getvalue()]), syntax=JPEGBaseline8Bit, encapsulated=True)
    palette = os.path.join(folder, "palette.dcm")
    ds = small_slice(palette, rows=side, columns=side, photometric="PALETTE COLOR", bits=8)
    ds.PixelData = (np.arange(side * side) % 4).astype(np.uint8).tobytes()
    for colour, values in (("Red", [90, 20, 200, 0]), ("Green", [90, 220, 10, 255]), ("Blue", [90, 30, 100, 7])):
        setattr(ds, colour + "PaletteColorLookupTableDescriptor", [4, 0, 8])
        setattr(ds, colour + "PaletteColorLookupTableData", bytes(values))
    ds.save_as(palette, write_like_original=False)
    files.append({"name": "palette", "path": palette, "rgb": pydicom_rgb(palette)})
    print(json.dumps({"files": files}))


def element_offsets(data):
    """(offset, VR, value length, header length) of every top-level element of an explicit VR little-endian file."""
    elements, at = [], 132
    while at + 8 <= len(data):
        vr = data[at + 4:at + 6].decode()
        if vr in ("OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"):
            length, header = int.from_bytes(data[at + 8:at + 12], "little"), 12
        else:
            length, header = int.from_bytes(data[at + 6:at + 8], "little"), 8
        elements.append((at, vr, length, header))
        at += header + length
    return elements


def make_sweep(folder):
    base = os.path.join(folder, "base.dcm")
    small_slice(base)
    with open(base, "rb") as handle:
        data = handle.read()
    paths = []
    for at, vr, length, header in element_offsets(data):
        long_length = header == 12
        changes = []
        for other in ("EI", "UN", "SQ", "US" if long_length else "OB"):
            if other != vr:
                changes.append(("vr-" + other, at + 4, other.encode()))
        size = 4 if long_length else 2
        for name, value in (("undefined", (1 << (8 * size)) - 1), ("longer", length + 2), ("empty", 0)):
            if value != length:
                changes.append(("length-" + name, at + header - size, value.to_bytes(size, "little")))
        for name, where, replacement in changes:
            path = os.path.join(folder, f"{at:04d}-{name}.dcm")
            with open(path, "wb") as handle:
                handle.write(data[:where] + replacement + data[where + len(replacement):])
            paths.append(path)
    print(json.dumps({"base": base, "paths": paths}))


def rle_segmentation(ds):
    """The frames of segmentation `ds` as RLE frames of zeros, one byte plane each."""
    plane = b"".join(bytes([257 - min(128, left), 0]) for left in range(ds.Rows * ds.Columns, 0, -128))
    plane += b"\0" * (len(plane) % 2)
    frame = b"".join(v.to_bytes(4, "little") for v in [1, 64] + [0] * 14) + plane
    ds.file_meta.TransferSyntaxUID = RLELossless
    ds.PixelData = encapsulate([frame] * int(ds.NumberOfFrames))
    ds["PixelData"].is_undefined_length = True


def make_hostile_segmentations(folder, valid):
    """Damaged copies of the valid segmentation `valid` (four frames), each an object of its own, a valid slice beside
    them."""
    cases = []

    def damaged(name, change=None, patch=None):
        ds = pydicom.dcmread(valid)
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        if change:
            change(ds)
        path = os.path.join(folder, name + ".dcm")
        ds.save_as(path)
        if patch:
            rewritten(path, patch)
        cases.append(dict(name=name, path=path))

    def frames_above_data(ds):
        ds.NumberOfFrames = 60000

    def frames_above_data_without_groups(ds):
        frames_above_data(ds)
        del ds.PerFrameFunctionalGroupsSequence

    def segment_past_list(ds):
        ds.PerFrameFunctionalGroupsSequence[1].SegmentIdentificationSequence[0].ReferencedSegmentNumber = 9

    def frames_far_apart(ds):
        for item in ds.PerFrameFunctionalGroupsSequence:
            position = item.PlanePositionSequence[0].ImagePositionPatient
            if float(position[2]) > 0.5:
                item.PlanePositionSequence[0].ImagePositionPatient = [position[0], position[1], 99999]

    def segment_number_vr(data):
        at = data.index(b"\x62\x00\x04\x00US")
        return data[:at + 4] + b"EI" + data[at + 6:]

    def pixel_data_length(data):
        at = data.rindex(b"\xe0\x7f\x10\x00OB\x00\x00")
        return data[:at + 8] + b"\xf0\xff\xff\xff" + data[at + 12:]

    damaged("frames-above-data", change=frames_above_data)
    damaged("frames-above-data-without-groups", change=frames_above_data_without_groups)
    damaged("segment-past-list", change=segment_past_list)
    damaged("frames-far-apart", change=frames_far_apart)
    damaged("segment-number-vr", patch=segment_number_vr)
    damaged("pixel-data-length", patch=pixel_data_length)
    # Types DCMTK's loader refuses (and loses what it built for them): none, and one of a later edition.
    damaged("no-segmentation-type", change=lambda ds: delattr(ds, "SegmentationType"))
    damaged("labelmap-segmentation-type", change=lambda ds: setattr(ds, "SegmentationType", "LABELMAP"))
    # Objects DCMTK fails to read once it has built their segments and functional groups.
    damaged("no-pixel-data", change=lambda ds: delattr(ds, "PixelData"))
    damaged("signed-pixels", change=lambda ds: setattr(ds, "PixelRepresentation", 1))
    damaged("rle-pixel-data", change=rle_segmentation)
    good = os.path.join(folder, "good.dcm")
    small_slice(good)
    print(json.dumps({"cases": cases, "good": good}))

SEGMENTATION_STORAGE = "1.2.840.10008.5.1.4.1.1.66.4"
ENHANCED_CT_STORAGE = "1.2.840.10008.5.1.4.1.1.2.1"


def segmentation_attributes(ds, frames):
    """What makes `ds` a binary segmentation of one segment per frame, as segmentation writers write it."""
    ds.ImageType = ["DERIVED", "PRIMARY"]
    ds.StudyTime, ds.PositionReferenceIndicator = "120000", ""
    ds.ContentLabel, ds.ContentDescription, ds.ContentCreatorName = "SEGMENTATION", "Segmentation", ""
    ds.ContentDate, ds.ContentTime = "20261216", "120000"
    ds.Manufacturer, ds.ManufacturerModelName, ds.DeviceSerialNumber, ds.SoftwareVersions = "Test", "Test", "1", "1"
    ds.SegmentationType = "BINARY"
    ds.LossyImageCompression = "00"
    segments = []
    for number in range(1, frames + 1):
        segment = Dataset()
        segment.SegmentNumber = number
        segment.SegmentLabel = f"Segment {number}"
        segment.SegmentAlgorithmType = "MANUAL"
        segment.SegmentedPropertyCategoryCodeSequence = Sequence([_code("91723000", "SCT", "Anatomical Structure")])
        segment.SegmentedPropertyTypeCodeSequence = Sequence([_code("85756007", "SCT", "Tissue")])
        segments.append(segment)
    ds.SegmentSequence = Sequence(segments)
    organization = Dataset()
    organization.DimensionOrganizationUID = generate_uid()
    ds.DimensionOrganizationSequence = Sequence([organization])
    indices = []
    for pointer, group, label in ((0x0062000B, 0x0062000A, "ReferencedSegmentNumber"), (0x00200032, 0x00209113, "ImagePositionPatient")):
        index = Dataset()
        index.DimensionOrganizationUID = organization.DimensionOrganizationUID
        index.DimensionIndexPointer, index.FunctionalGroupPointer, index.DimensionDescriptionLabel = pointer, group, label
        indices.append(index)
    ds.DimensionIndexSequence = Sequence(indices)


def frame_layout(path, kind, positions, groups, number_of_frames):
    """An 8 x 8 multi-frame object of one frame per entry of `positions` (distances along z), frame k holding values
    that tell it apart. KIND: "segmentation" (binary, 1 bit), "segmentation-in-meta" (the same with its SOP class in
    the file meta information only: GDCM takes it for a segmentation, we for an image), "enhanced-ct" (16 bits in
    RLE, decoded by GDCM) or "enhanced-mr" (16 bits as stored). GROUPS: "shared" (orientation and pixel measures
    shared, a position per frame), "per-frame" (all of them per frame), "no-orientation" (no plane orientation
    anywhere), "orientation-in-position" (shared, each frame's plane position giving another orientation, which the
    standard does not place there), "none" (no functional groups) or "one-short" (a frame without its functional
    groups)."""
    frames = len(positions)
    sop_class = {"enhanced-ct": ENHANCED_CT_STORAGE, "enhanced-mr": ENHANCED_MR_STORAGE}.get(kind, SEGMENTATION_STORAGE)
    ds = base_dataset(sop_class, generate_uid())
    patient(ds, generate_uid())
    ds.Modality = {"enhanced-ct": "CT", "enhanced-mr": "MR"}.get(kind, "SEG")
    ds.SeriesInstanceUID, ds.SeriesNumber, ds.InstanceNumber = generate_uid(), 1, 1
    ds.FrameOfReferenceUID = generate_uid()
    if number_of_frames:
        ds.NumberOfFrames = frames
    ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.PhotometricInterpretation = 8, 8, 1, "MONOCHROME2"
    plane_orientation = Dataset()
    plane_orientation.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
    measures = Dataset()
    measures.PixelSpacing, measures.SliceThickness = ["0.5", "0.75"], "1"

    def per_frame(index):
        item = Dataset()
        content = Dataset()
        content.DimensionIndexValues = [index + 1, 1]
        item.FrameContentSequence = Sequence([content])
        plane = Dataset()
        plane.ImagePositionPatient = ["10", "-20", f"{positions[index]}"]
        if groups == "orientation-in-position":
            plane.ImageOrientationPatient = ["0", "1", "0", "1", "0", "0"]
        item.PlanePositionSequence = Sequence([plane])
        if groups == "per-frame":
            item.PlaneOrientationSequence = Sequence([plane_orientation])
            item.PixelMeasuresSequence = Sequence([measures])
        if kind.startswith("segmentation"):
            identification = Dataset()
            identification.ReferencedSegmentNumber = index + 1
            item.SegmentIdentificationSequence = Sequence([identification])
        return item

    if groups != "none":
        shared = Dataset()
        if groups != "per-frame":
            shared.PixelMeasuresSequence = Sequence([measures])
        if groups in ("shared", "one-short", "orientation-in-position"):
            shared.PlaneOrientationSequence = Sequence([plane_orientation])
        ds.SharedFunctionalGroupsSequence = Sequence([shared])
        ds.PerFrameFunctionalGroupsSequence = Sequence([per_frame(index) for index in range(frames - (groups == "one-short"))])
    if kind.startswith("segmentation"):
        segmentation_attributes(ds, frames)
        from pydicom.pixel_data_handlers.numpy_handler import pack_bits
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 1, 1, 0, 0
        values = np.zeros((frames, 64), dtype=np.uint8)
        for index in range(frames):
            values[index, :index + 1] = 1
        ds.PixelData = pack_bits(values.ravel())
        ds["PixelData"].VR = "OB"
    else:
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
        values = (np.arange(frames * 64).reshape(frames, 8, 8) % 64 + 100 * np.arange(frames).reshape(frames, 1, 1)).astype("<u2")
        ds.PixelData = values.tobytes()
        ds["PixelData"].VR = "OW"
        if kind == "enhanced-ct":
            ds.NumberOfFrames = frames
            ds.compress(RLELossless)
            if not number_of_frames:
                del ds.NumberOfFrames
    ds.save_as(path, write_like_original=False)
    if kind == "segmentation-in-meta":
        # pydicom writes no object without its SOP class; the element is renamed in place to one of a private group.
        patched(path, b"\x08\x00\x16\x00UI", b"\x09\x00\x16\x00UI")


def make_frame_layouts(folder):
    """Multi-frame objects of every frame layout around the spacing GDCM computes from the frames' positions: 1 to 5
    frames at increasing, repeated, equal and decreasing positions, with and without their number of frames and
    functional groups, as segmentations and enhanced CT and MR objects (see `frame_layout`). Each comes with
    pydicom's reading of its frames (none for segmentations read as such) and whether it is consistent: its number of
    frames given where it has more than one (a segmentation's always), and one per-frame functional group for each
    frame (which a segmentation's frames cannot go without)."""
    patterns = {"increasing": lambda n: list(range(n)), "repeated": lambda n: [i % 2 for i in range(n)],
                "equal": lambda n: [0] * n, "decreasing": lambda n: list(range(n - 1, -1, -1))}
    objects = []
    for kind in ("segmentation", "segmentation-in-meta", "enhanced-ct", "enhanced-mr"):
        for frames in range(1, 6):
            for pattern, positions in patterns.items():
                if frames == 1 and pattern != "increasing":
                    continue
                for groups in ("shared", "per-frame", "no-orientation", "orientation-in-position", "none", "one-short"):
                    for number_of_frames in ((True, False) if groups == "shared" else (True,)):
                        name = f"{kind}-{frames}-{pattern}-{groups}" + ("" if number_of_frames else "-without-number-of-frames")
                        path = os.path.join(folder, name + ".dcm")
                        frame_layout(path, kind, positions(frames), groups, number_of_frames)
                        segmentation = kind == "segmentation"
                        whole = (number_of_frames or (frames == 1 and not segmentation)) and groups != "one-short" and not (segmentation and groups == "none")
                        entry = {"name": name, "path": path, "consistent": whole}
                        if kind != "segmentation" and entry["consistent"]:
                            entry["frames"] = pydicom_frames(pydicom.dcmread(path), frames)
                        objects.append(entry)
    print(json.dumps({"objects": objects}))


if __name__ == "__main__":
    command, target = sys.argv[1], sys.argv[2]
    if command == "frames":
        write_frames(target, sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif command == "hostile":
        make_hostile(target)
    elif command == "hostile-segmentations":
        make_hostile_segmentations(target, sys.argv[3])
    elif command == "colours":
        make_colours(target)
    elif command == "sweep":
        make_sweep(target)
    elif command == "frame-layouts":
        make_frame_layouts(target)
    elif command == "series":
        make_series(target)
    elif command == "segmentation":
        read_segmentation(target)
    elif command == "multiframe":
        read_multiframe(target)
    elif command == "uneven":
        write_uneven_stacks(target)
    elif command == "tilted":
        write_tilted_stacks(target)
    elif command == "sparse-segmentation":
        write_sparse_segmentation(target, sys.argv[3], [float(value) for value in sys.argv[4].split(",")], sys.argv[5].split(","),
                                  float(sys.argv[6]) if len(sys.argv) > 6 else None, float(sys.argv[7]) if len(sys.argv) > 7 else None)
    elif command == "chain-segmentation":
        write_sparse_segmentation(target, sys.argv[3], [float(value) for value in sys.argv[4].split(",")], sys.argv[5].split(","), segment_step=4)
    elif command == "other-patient-segmentation":
        write_sparse_segmentation(target, sys.argv[3], [float(value) for value in sys.argv[4].split(",")], sys.argv[5].split(","),
                                  patient_of=(sys.argv[6], sys.argv[7]))
    else:
        sys.exit(f"unknown command {command}")
