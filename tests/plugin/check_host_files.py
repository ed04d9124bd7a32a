"""Reads what the host plug-in wrote with readers that do not use the program's code.

Usage:
  check_host_files.py labelmap FILE       prints "<w> <h> <s> <frames>" and the first eight voxels of the first set
  check_host_files.py annotations FILE    prints one line per annotation group: "<type> <point count>"
  check_host_files.py workspace FILE      prints the workspace as JSON, read after docs/workspace-format.md
  check_host_files.py workspacedb FILE    prints a workspace database index as JSON, read after docs/workspace-database.md
"""
import json
import os
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "export"))
from check_export import read_oxf  # noqa: E402  (the .oxf reader written from docs/oxf-format.md)


def params(element):
    return {p.get("name"): (p.get("kind"), p.text or "") for p in element.findall("param")}


def value(kind, text):
    if kind in ("int", "uint", "long", "ulong"):
        return int(text)
    if kind == "bool":
        return text == "true"
    if kind.endswith("[]") and kind != "string[]":
        return [float(x) for x in text.split()]
    return text


def groups(element, name):
    found = [p for p in element.findall("property") if p.get("name") == name]
    return found[0] if found else None


def labelmap(path):
    first = read_oxf(path)[0]
    w, h, s = first["size"]
    print(w, h, s, first["frames"])
    print(" ".join(str(int(v)) for v in first["data"].reshape(-1)[:8]))


def annotations(path):
    root = ElementTree.parse(path).getroot()
    index = 0
    while True:
        group = groups(root, str(index))
        if group is None:
            break
        p = params(group)
        points = value(p["points"][0], p["points"][1])
        print(int(p["type"][1]), len(points) // 3)
        index += 1


def workspace(path):
    root = ElementTree.parse(path).getroot()
    p = params(root)
    version = value(*p["workspaceVersion"])
    if version != 10:
        raise SystemExit("unsupported workspace version %d" % version)
    result = {"version": version, "algorithms": [], "annotations": []}
    for entry in groups(root, "Algorithms").findall("property"):
        keys = {k: value(*v) for k, v in params(entry).items()}
        result["algorithms"].append({"name": entry.get("name"), "algorithm": keys.get("algorithm", entry.get("name")),
                                     "execute": keys.get("execute", True),
                                     "inputUids": keys.get("inputUids", "").split(),
                                     "outputUids": keys.get("outputUids", "").split()})
    for annotation in (groups(root, "Annotations") or ElementTree.Element("none")).findall("property"):
        keys = {k: value(*v) for k, v in params(annotation).items()}
        result["annotations"].append({"kind": annotation.get("name"), "name": keys.get("name", ""), "points": keys["points"],
                                      "parent": keys.get("parentDataUid", "")})
    print(json.dumps(result, sort_keys=True))


def workspacedb(path):
    root = ElementTree.parse(path).getroot()
    tags = []
    for index, tag in enumerate(groups(root, "tags").findall("property")):
        assert tag.get("name") == str(index), "tag blocks are numbered without gaps"
        p = params(tag)
        tags.append({"name": p["name"][1], "color": p["color"][1]})
    items = []
    for index, item in enumerate(groups(root, "items").findall("property")):
        assert item.get("name") == str(index), "entry blocks are numbered without gaps"
        p = params(item)
        values = params(groups(item, "tags"))
        items.append({"id": p["id"][1], "name": p["name"][1], "comment": p["comment"][1],
                      "dateAdded": value(*p["dateAdded"]),
                      "tags": [value(*values[str(k)]) for k in range(len(tags))]})
    print(json.dumps({"tags": tags, "items": items}, sort_keys=True))


{"labelmap": labelmap, "annotations": annotations, "workspace": workspace, "workspacedb": workspacedb}[sys.argv[1]](sys.argv[2])
