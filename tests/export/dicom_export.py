"""Sources of other programs for the DICOM export tests, and the independent check of what the export wrote.

Commands (results are JSON on standard output):
  sources FOLDER   writes with pydicom an oblique CT series of four signed 16-bit slices (folder dicom3d) and one
                   such slice (folder dicom2d), and with nibabel a left-handed int16 volume
                   (nifti3d.nii.gz) and an 8-bit 2D image (nifti2d.nii.gz); prints the UIDs of the DICOM sources
  check FOLDER     reads the expectations on standard input:
                     {"labelsOnly": bool, "preserve": bool, "sources": {name: {"kind": "dicom" | "nifti", "path": ...,
                      "uids": {...}}}, "labels": {name: [[x, y, z], ...] world positions (LPS) of the labelled voxels}}
                   and checks, for every dataset, every DICOM file with dciodvfy (no error), the image against its
                   source (each voxel's value at its world position, by pydicom and nibabel), the segmentation's
                   labelled voxels, and the references between them; prints {"faults": [...], "dciodvfy": {file:
                   summary}}
"""

import glob
import json
import os
import random
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import apply_modality_lut

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sdk", "dicom"))
from dicom_fixtures import write_ct_series  # noqa: E402
from pydicom.uid import generate_uid  # noqa: E402

SEG_STORAGE = "1.2.840.10008.5.1.4.1.1.66.4"
LPS_FROM_RAS = np.diag([-1.0, -1.0, 1.0, 1.0])


def write_sources(folder):
    import nibabel

    uids = {}
    for name, slices in (("dicom3d", 4), ("dicom2d", 1)):
        os.makedirs(os.path.join(folder, name))
        study = generate_uid()
        series = write_ct_series(os.path.join(folder, name), study, random.Random(slices), count=slices, rows=5, columns=6)
        uids[name] = {"study": study, "series": series["series"], "frameOfReference": series["frameOfReference"],
                      "sops": [entry["sop"] for entry in series["slices"]]}
    stored = (np.arange(60).reshape(4, 3, 5) * 7 - 150).astype(np.int16)
    affine = np.diag([-0.5, 0.75, 2.0, 1.0])
    affine[:3, 3] = [12.0, -4.0, 7.5]
    nibabel.save(nibabel.Nifti1Image(stored, affine, dtype=np.int16), os.path.join(folder, "nifti3d.nii.gz"))
    flat = (np.arange(20).reshape(5, 4, 1) * 11).astype(np.uint8)
    nibabel.save(nibabel.Nifti1Image(flat, np.diag([0.8, 0.6, 1.0, 1.0]), dtype=np.uint8), os.path.join(folder, "nifti2d.nii.gz"))
    print(json.dumps(uids))


# --- the sources as the independent readers see them: values indexed [x, y, z] and the LPS affine of that index ---

def read_dicom_source(folder):
    slices = [pydicom.dcmread(path) for path in sorted(glob.glob(os.path.join(folder, "*")))]
    slices.sort(key=lambda ds: int(ds.InstanceNumber))
    row = np.asarray(slices[0].ImageOrientationPatient[:3], float)
    col = np.asarray(slices[0].ImageOrientationPatient[3:], float)
    rows_apart, columns_apart = (float(v) for v in slices[0].PixelSpacing)
    first = np.asarray(slices[0].ImagePositionPatient, float)
    step = (np.asarray(slices[1].ImagePositionPatient, float) - first) if len(slices) > 1 else np.cross(row, col)
    affine = np.eye(4)
    affine[:3, 0], affine[:3, 1], affine[:3, 2], affine[:3, 3] = row * columns_apart, col * rows_apart, step, first
    values = np.stack([apply_modality_lut(ds.pixel_array, ds).astype(np.float64).T for ds in slices], axis=2)
    return values, affine


def read_nifti_source(path):
    import nibabel

    image = nibabel.load(path)
    values = np.asarray(image.get_fdata(), np.float64)
    return values.reshape(values.shape[:3] if values.ndim >= 3 else values.shape + (1,)), LPS_FROM_RAS @ image.affine


def frame_geometry(ds):
    """Per frame the LPS affine of (column, row, 0) of that frame, from the functional groups."""
    shared = ds.SharedFunctionalGroupsSequence[0]
    orient = np.asarray(shared.PlaneOrientationSequence[0].ImageOrientationPatient, float)
    rows_apart, columns_apart = (float(v) for v in shared.PixelMeasuresSequence[0].PixelSpacing)
    affines = []
    for item in ds.PerFrameFunctionalGroupsSequence:
        affine = np.eye(4)
        affine[:3, 0] = orient[:3] * columns_apart
        affine[:3, 1] = orient[3:] * rows_apart
        affine[:3, 3] = np.asarray(item.PlanePositionSequence[0].ImagePositionPatient, float)
        affines.append(affine)
    return affines


def world_of_pixels(affine, rows, columns):
    j, i = np.meshgrid(np.arange(rows), np.arange(columns), indexing="ij")
    points = np.stack([i.ravel(), j.ravel(), np.zeros(i.size), np.ones(i.size)])
    return (affine @ points)[:3].T.reshape(rows, columns, 3)


class Check:
    def __init__(self, expectations):
        self.expect = expectations
        self.faults = []
        self.dciodvfy = {}

    def fault(self, text):
        self.faults.append(text)

    def validate(self, path):
        result = subprocess.run(["dciodvfy", path], capture_output=True, text=True)
        lines = (result.stdout + result.stderr).splitlines()
        errors = [line for line in lines if line.startswith("Error")]
        warnings = [line for line in lines if line.startswith("Warning") and "DICOMDIR" not in line]
        kind = next((line for line in lines if line and not line.startswith(("Error", "Warning", "("))), "?")
        self.dciodvfy[os.path.basename(path)] = f"{kind}: {len(errors)} errors, {len(warnings)} warnings"
        for line in errors:
            self.fault(f"{os.path.basename(path)}: dciodvfy {line}")

    def image(self, name, path, source):
        ds = pydicom.dcmread(path)
        values, affine = read_dicom_source(source["path"]) if source["kind"] == "dicom" else read_nifti_source(source["path"])
        frames = int(ds.NumberOfFrames)
        written = apply_modality_lut(ds.pixel_array, ds).astype(np.float64).reshape(frames, ds.Rows, ds.Columns)
        if written.size != values.size:
            self.fault(f"{name}: {written.size} voxels written, the source has {values.size}")
            return ds
        inverse = np.linalg.inv(affine)
        for index, frame_affine in enumerate(frame_geometry(ds)):
            world = world_of_pixels(frame_affine, ds.Rows, ds.Columns)
            source_index = (inverse[:3, :3] @ world.reshape(-1, 3).T).T + inverse[:3, 3]
            rounded = np.rint(source_index)
            if np.abs(source_index - rounded).max() > 1e-3:
                self.fault(f"{name}: frame {index} does not lie on the source's voxels")
                return ds
            x, y, z = (rounded[:, axis].astype(int) for axis in range(3))
            inside = (x >= 0) & (x < values.shape[0]) & (y >= 0) & (y < values.shape[1]) & (z >= 0) & (z < values.shape[2])
            if not inside.all():
                self.fault(f"{name}: frame {index} reaches outside the source")
                return ds
            if not np.allclose(written[index].ravel(), values[x, y, z], atol=1e-6):
                self.fault(f"{name}: frame {index} holds other values than the source at the same places")
        return ds

    def labels(self, name, path, image, source):
        seg = pydicom.dcmread(path)
        if seg.SOPClassUID != SEG_STORAGE:
            self.fault(f"{name}: the label file is no segmentation")
            return
        pixels = seg.pixel_array.reshape(int(seg.NumberOfFrames), seg.Rows, seg.Columns)
        labelled = []
        for index, frame_affine in enumerate(frame_geometry(seg)):
            world = world_of_pixels(frame_affine, seg.Rows, seg.Columns)
            labelled += [tuple(point) for point in world[pixels[index] > 0]]
        expected = self.expect["labels"][name]
        if len(labelled) != len(expected) or any(min(np.linalg.norm(np.subtract(p, q)) for q in labelled) > 1e-3 for p in expected):
            self.fault(f"{name}: the segmentation labels {len(labelled)} voxels, not the {len(expected)} painted")

        uids = source.get("uids", {})
        references = seg.get("ReferencedSeriesSequence", [])
        sources = {derived.ReferencedSOPInstanceUID for item in seg.PerFrameFunctionalGroupsSequence
                   for derivation in item.get("DerivationImageSequence", []) for derived in derivation.SourceImageSequence}
        if image is not None:
            for keyword in ("StudyInstanceUID", "FrameOfReferenceUID", "PatientName", "PatientID"):
                if str(seg.get(keyword, "")) != str(image.get(keyword, "")):
                    self.fault(f"{name}: {keyword} of the segmentation is not the image's")
            if [item.SeriesInstanceUID for item in references] != [image.SeriesInstanceUID]:
                self.fault(f"{name}: the segmentation does not refer to the image's series")
            elif [ref.ReferencedSOPInstanceUID for ref in references[0].ReferencedInstanceSequence] != [image.SOPInstanceUID]:
                self.fault(f"{name}: the segmentation does not refer to the image object")
            if sources != {image.SOPInstanceUID}:
                self.fault(f"{name}: the segmentation's frames derive from {sorted(sources)}, not the image")
        elif self.expect["preserve"] and uids:
            if [item.SeriesInstanceUID for item in references] != [uids["series"]] or not sources or not sources <= set(uids["sops"]):
                self.fault(f"{name}: the segmentation does not refer to its source series")

    def identification(self, name, path, source):
        ds = pydicom.dcmread(path)
        uids = source.get("uids", {})
        if self.expect["preserve"] and uids:
            if ds.StudyInstanceUID != uids["study"] or ds.FrameOfReferenceUID != uids["frameOfReference"]:
                self.fault(f"{os.path.basename(path)}: study or frame of reference of the source not kept")
            if str(ds.PatientName) != "Müller^Jörg" or ds.PatientID != "PID-0042":
                self.fault(f"{os.path.basename(path)}: patient of the source not kept")
        if not self.expect["preserve"]:
            if str(ds.get("PatientName", "")) or ds.get("PatientID", "") or ds.get("PatientBirthDate", ""):
                self.fault(f"{os.path.basename(path)}: patient information written")
            with open(path, "rb") as file:
                content = file.read()
            for uid in [uids.get("study"), uids.get("series"), uids.get("frameOfReference")] + uids.get("sops", []):
                if uid and uid.encode() in content:
                    self.fault(f"{os.path.basename(path)}: a UID of the source is written")

    def run(self, folder):
        with open(os.path.join(folder, "data_list.txt"), encoding="utf-8") as file:
            rows = [line.rstrip("\n").split("\t") for line in file.readlines()[1:]]
        listed = {}
        for row in rows:
            label_path = row[1]
            listed[label_path.rsplit("-labels.", 1)[0]] = (row[0], label_path)
        for name, source in self.expect["sources"].items():
            if name not in listed:
                self.fault(f"{name}: not in the data list")
                continue
            image_file, label_file = listed[name]
            image = None
            if self.expect["labelsOnly"]:
                if image_file != "/":
                    self.fault(f"{name}: an image listed in a labels-only export")
            else:
                self.validate(os.path.join(folder, image_file))
                self.identification(name, os.path.join(folder, image_file), source)
                image = self.image(name, os.path.join(folder, image_file), source)
            self.validate(os.path.join(folder, label_file))
            self.identification(name, os.path.join(folder, label_file), source)
            self.labels(name, os.path.join(folder, label_file), image, source)
        print(json.dumps({"faults": self.faults, "dciodvfy": self.dciodvfy}))


if __name__ == "__main__":
    command, target = sys.argv[1], sys.argv[2]
    if command == "sources":
        write_sources(target)
    elif command == "check":
        Check(json.load(sys.stdin)).run(target)
    else:
        sys.exit(f"unknown command {command}")
