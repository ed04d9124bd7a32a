"""Reads a contour file (docs/contour-file.md) without the application: XML through ElementTree, JSON through json.

  contour_file_reader.py FILE    prints one line per contour: frame, label, type, creation mode, point count, name
"""
import json
import sys
import xml.etree.ElementTree as ET

TYPES = {"Closed PolyLine", "Closed Spline", "Closed Loop", "Smart Spline", "Open Spline", "Open Polyline"}


def scalar(kind, text):
    if kind in ("int", "uint"):
        return int(text)
    if kind in ("float", "double"):
        return float(text)
    return text


def xml_groups(path):
    root = ET.parse(path).getroot()
    assert root.tag == "propertyfile" and root.get("version") == "1"
    groups = []
    for group in root.findall("property"):
        entry = {}
        for param in group.findall("param"):
            kind, text = param.get("kind", "string"), param.text or ""
            entry[param.get("name")] = [scalar(kind[:-2], t) for t in text.split()] if kind.endswith("[]") else scalar(kind, text)
        groups.append(entry)
    version = {p.get("name"): p.text for p in root.findall("param")}.get("version", "1")
    return int(version), groups


def json_groups(path):
    with open(path, encoding="utf-8") as stream:
        document = json.load(stream)
    groups = [value for key, value in document.items() if key.isdigit()]
    return int(document.get("version", 1)), groups


def main(path):
    version, groups = xml_groups(path) if path.lower().endswith(".xml") else json_groups(path)
    assert version == 1
    for entry in groups:
        points = entry["points"] if isinstance(entry["points"], list) else []
        assert len(points) % 3 == 0 and entry["type"] in TYPES and 0 <= entry["label"] <= 255
        print(entry["frame"], entry["label"], entry["type"], entry["creationMode"], len(points) // 3, entry["name"], sep="\t")


if __name__ == "__main__":
    main(sys.argv[1])
