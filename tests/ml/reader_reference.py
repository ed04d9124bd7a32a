"""Rebuilds the training items of a project reader from the project folder alone (project.xml, the .oxf files as
docs/oxf-format.md describes them, the annotation files) with numpy, and compares them with the items a test dumped.

Usage: reader_reference.py <project folder> <configuration JSON> <dump folder>
The configuration: {"layers": {name: {"field_name"?: text, value name: code, ...}}, "tags": {...}, "crop_to_roi": bool,
"data_name": text}; no filter. Prints "<n> items equal" or ends with an AssertionError naming the difference.
"""
import json
import os
import sys
import xml.etree.ElementTree as ET

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "model"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from read_project_xml import Group, value  # noqa: E402
from oxf_reader import read_oxf  # noqa: E402


def read_project(folder):
    root = Group(ET.parse(os.path.join(folder, "project.xml")).getroot())
    project = root.group("project")
    pixelwise = [{"name": g.get("name"), "id": g.get("id"),
                  "labels": [(label.get("name"), label.get("index")) for label in g.groups]}
                 for g in project.group("pixelwiseLayers").groups]
    geometric = [{"name": g.get("name"), "id": g.get("id"),
                  "types": [(t.get("name"), t.get("kind")) for t in g.groups]}
                 for g in project.group("geometricAnnotationLayers").groups]
    tags = [{"name": t.get("name"), "id": t.get("id"), "kind": t.get("kind"),
             "choices": [choice.get("name") for choice in t.groups]}
            for t in project.group("tagTypes").groups]
    datasets = []
    for record in project.group("descriptors").groups:
        tag_group = record.group("tags")
        datasets.append({"id": record.get("identifier"), "name": record.get("name"), "frames": record.get("images"),
                         "tags": {key: value(*tag_group.params[key]) for key in tag_group.order},
                         "roi": record.get("roiLower") + record.get("roiUpper")})
    return pixelwise, geometric, tags, datasets


def read_annotations(path, frames, types):
    """Per frame: (type index, kind, points) of the property-tree annotation file."""
    result = [[] for _ in range(frames)]
    tree = Group(ET.parse(path).getroot())
    for group in tree.groups:
        frame = group.get("frame") if "frame" in group.params else 0
        if frame < frames:
            points = numpy.array(group.get("points"), dtype=float).reshape(-1, 3)
            result[frame].append((group.get("type"), types[group.get("type")][1], points))
    return result


def crop(array, roi):
    lx, ly, lz, ux, uy, uz = roi
    s, h, w, _ = array.shape
    return array[lz:s - uz, ly:h - uy, lx:w - ux]


def reference_items(folder, config):
    pixelwise, geometric, tags, datasets = read_project(folder)
    entries = dict(config.get("tags", {}))
    entries.update(config.get("layers", {}))
    field = {name: entry.get("field_name", name) for name, entry in entries.items()}
    values = {name: {k: v for k, v in entry.items() if k != "field_name"} for name, entry in entries.items()}

    items = []
    for dataset in datasets:
        label_paths = {layer["name"]: os.path.join(folder, "dadoru", layer["id"], dataset["id"] + ".oxf")
                       for layer in pixelwise if layer["name"] in entries}
        annotation_paths = {layer["name"]: os.path.join(folder, "geometricAnnotations", layer["id"], dataset["id"] + ".txt")
                            for layer in geometric if layer["name"] in entries}
        if not all(os.path.exists(p) for p in list(label_paths.values()) + list(annotation_paths.values())):
            continue
        elements = []
        for layer in pixelwise:
            name = layer["name"]
            if name not in entries:
                continue
            frames = read_oxf(label_paths[name])
            if values[name]:
                lut = numpy.arange(256, dtype=numpy.uint8)
                for label_name, pixel in layer["labels"]:
                    lut[pixel] = values[name].get(label_name, 0)
                frames = [lut[frame] for frame in frames]
            elements.append([field[name], "image", True, frames])
        for layer in geometric:
            name = layer["name"]
            if name not in entries:
                continue
            names = [t[0] for t in layer["types"]]
            mapping = {names.index(k): v for k, v in values[name].items()} if values[name] else {i: i for i in range(len(names))}
            classes = max(mapping.values(), default=0) + 1
            points, boxes = [], []
            for frame in read_annotations(annotation_paths[name], dataset["frames"], layer["types"]):
                frame_points, frame_boxes = [[] for _ in range(classes)], [[] for _ in range(classes)]
                for type_index, kind, corners in frame:
                    if type_index not in mapping:
                        continue
                    if kind == 0:
                        frame_points[mapping[type_index]].append(corners[0])
                    elif kind == 1:
                        low, high = numpy.minimum(corners[0], corners[1]), numpy.maximum(corners[0], corners[1])
                        frame_boxes[mapping[type_index]].append([(low + high) / 2, high - low])
                points.append(frame_points)
                boxes.append(frame_boxes)
            has_points = any(p for frame in points for p in frame)
            has_boxes = any(b for frame in boxes for b in frame)
            if has_points != has_boxes:
                elements.append([field[name], "keypoints", points] if has_points else [field[name], "boxes", boxes])
        for tag in tags:
            name = tag["name"]
            if name not in entries:
                continue
            stored = dataset["tags"][tag["id"]]
            if tag["kind"] == "bool":
                scalar = numpy.uint8(1 if stored else 0)
            elif tag["kind"] == "enum":
                mapping = ({tag["choices"].index(k): v for k, v in values[name].items()} if values[name]
                           else {i: i for i in range(len(tag["choices"]))})
                scalar = numpy.uint8(mapping.get(stored, 0))
            else:
                scalar = numpy.float32(stored)
            elements.append([field[name], "vector", False, [numpy.full((1, 1, 1, 1), scalar)]])
        frames = read_oxf(os.path.join(folder, "data", dataset["id"] + ".oxf"))
        if config.get("crop_to_roi") and any(dataset["roi"]):
            frames = [crop(frame, dataset["roi"]) for frame in frames]
            for element in elements:
                if element[1] == "image":
                    element[3] = [crop(frame, dataset["roi"]) for frame in element[3]]
        elements.append([config.get("data_name", "images"), "image", False, frames])
        items.append(elements)
    return items


def compare(reference, dump_folder):
    with open(os.path.join(dump_folder, "items.json")) as f:
        dumped = json.load(f)["items"]
    assert len(dumped) == len(reference), "%d items, expected %d" % (len(dumped), len(reference))
    for index, (expected, actual) in enumerate(zip(reference, dumped)):
        where = "item %d" % index
        assert [e[0] for e in expected] == [e["name"] for e in actual], "%s: elements %s, expected %s" % (
            where, [e["name"] for e in actual], [e[0] for e in expected])
        for want, got in zip(expected, actual):
            at = "%s, element %s" % (where, want[0])
            assert want[1] == got["kind"], "%s: kind %s, expected %s" % (at, got["kind"], want[1])
            if want[1] in ("image", "vector"):
                assert want[2] == got["target"], at + ": target tag"
                assert len(want[3]) == len(got["frames"]), at + ": frame count"
                for frame, entry in zip(want[3], got["frames"]):
                    data = numpy.fromfile(os.path.join(dump_folder, entry["file"]), entry["dtype"]).reshape(entry["shape"])
                    assert data.dtype == frame.dtype, "%s: type %s, expected %s" % (at, data.dtype, frame.dtype)
                    assert data.shape == frame.shape, "%s: shape %s, expected %s" % (at, data.shape, frame.shape)
                    assert numpy.array_equal(data, frame), "%s: %d voxels differ" % (at, int((data != frame).sum()))
            else:
                want_lists, got_lists = want[2], got["data"]
                assert [[len(c) for c in f] for f in want_lists] == [[len(c) for c in f] for f in got_lists], at + ": list sizes"
                for wf, gf in zip(want_lists, got_lists):
                    for wc, gc in zip(wf, gf):
                        for w, g in zip(wc, gc):
                            assert numpy.allclose(numpy.array(w, dtype=float), numpy.array(g, dtype=float), rtol=0, atol=1e-9), at
    return len(reference)


if __name__ == "__main__":
    with open(sys.argv[2]) as f:
        configuration = json.load(f)
    count = compare(reference_items(sys.argv[1], configuration), sys.argv[3])
    print("%d items equal" % count)
