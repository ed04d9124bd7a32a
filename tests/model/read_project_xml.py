"""Reads the project.xml of a project folder by the published key tables alone (docs/properties-xml.md and the
project-file tables), checks the names, order and kinds of every key, and prints a summary as JSON.

Usage: read_project_xml.py <project folder>
Any deviation from the tables ends the script with an AssertionError naming it.
"""
import json
import os
import re
import sys
import xml.etree.ElementTree as ET


def scalar(kind, text):
    if kind == "bool":
        assert text in ("true", "false", "1", "0"), text
        return text in ("true", "1")
    if kind in ("int", "uint"):
        return int(text)
    if kind in ("float", "double"):
        return float(text)
    return text


def value(kind, text):
    if kind == "string[]":
        return json.loads(text) if text else []
    if kind.endswith("[]"):
        return [scalar(kind[:-2], item) for item in text.split()]
    return scalar(kind, text)


class Group:
    def __init__(self, element):
        self.name = element.get("name", "")
        self.params = {}
        self.order = []
        self.groups = []
        for child in element:
            assert child.tag in ("param", "property"), "unexpected element " + child.tag
            if child.tag == "param":
                name, kind = child.get("name"), child.get("kind", "string")
                assert name not in self.params, "repeated parameter " + name
                self.params[name] = (kind, child.text or "")
                self.order.append(name)
            else:
                self.groups.append(Group(child))

    def get(self, name, *kinds):
        assert name in self.params, "missing parameter %s in group %r" % (name, self.name)
        kind, text = self.params[name]
        assert not kinds or kind in kinds, "parameter %s is %s, not %s" % (name, kind, kinds)
        return value(kind, text)

    def text(self, name):
        return self.params[name][1]

    def group(self, name):
        found = [g for g in self.groups if g.name == name]
        assert found, "missing group %s in %r" % (name, self.name)
        return found[0]

    def group_names(self):
        return [g.name for g in self.groups]


def expect_order(actual, expected, where):
    assert actual == expected, "%s: keys %s, expected %s" % (where, actual, expected)


def frames(text):
    """The frame indices of a range text such as "0-2|5"."""
    result = []
    for item in text.split("|") if text else []:
        first, _, last = item.partition("-")
        result.extend(range(int(first), int(last or first) + 1))
    return result


def read_tag_types(group):
    tags = []
    for tag in group.groups:
        expect_order(tag.order, ["name", "id", "color", "locked", "kind"], "tag type")
        color = tag.get("color", "string")
        assert re.fullmatch(r"#[0-9a-f]{6}", color), color
        kind = tag.get("kind", "string")
        assert kind in ("bool", "enum", "float"), kind
        choices = []
        for choice in tag.groups:
            assert choice.name == "enumValue", choice.name
            expect_order(choice.order, ["name", "id"], "enum value")
            choices.append([choice.get("name", "string"), choice.get("id", "string")])
        assert (kind == "enum") == bool(choices), "choices belong to enum tags only"
        tags.append({"name": tag.get("name"), "id": tag.get("id"), "color": color,
                     "locked": tag.get("locked", "bool"), "kind": kind, "choices": choices})
    return tags


def read_pixelwise_layer(layer):
    expect_order(layer.order, ["name", "id"], "pixelwise layer")
    expect_order(layer.group_names(), [str(i) for i in range(len(layer.groups))], "labels")
    labels = []
    for label in layer.groups:
        expect_order(label.order, ["name", "index", "color", "id"], "label")
        color = label.get("color", "double[]")
        assert len(color) == 4 and 0 <= label.get("index") <= 255
        labels.append([label.get("name", "string"), label.get("index", "uint", "int"), color, label.get("id", "int")])
    return {"name": layer.get("name", "string"), "id": layer.get("id", "string"), "labels": labels}


def read_geometric_layer(layer):
    expect_order(layer.order, ["name", "id"], "geometric-annotation layer")
    types = []
    for annotation in layer.groups:
        expect_order(annotation.order, ["name", "color", "kind"], "annotation type")
        types.append([annotation.get("name", "string"), annotation.get("color", "double[]"), annotation.get("kind", "int")])
    return {"name": layer.get("name", "string"), "id": layer.get("id", "string"), "types": types}


def read_descriptor(record, folder, tag_kinds):
    slices = record.get("slices", "int")
    expected = ["identifier", "name", "originalDataPath", "importTime", "latestEditTime", "consideredAnnotatedIfEmpty",
                "focus", "width", "height", "slices", "images", "channels", "type", "spacing", "modality", "shift",
                "scale", "topDown", "byteSize", "patientName", "seriesInstanceUID", "grouping", "window2d", "level2d"]
    expected += ["window3d", "level3d"] if slices > 1 else []
    expected += ["roiLower", "roiUpper", "comments", "datasetLicense", "readonly", "dataFileTimestamps"]
    expect_order(record.order, expected, "descriptor")
    groups = record.group_names()
    presets = groups.count("windowingPresets")
    expect_order(groups, ["dataSource"] + ["windowingPresets"] * presets + ["tags"] + (["relatedData"] if "relatedData" in groups else []),
                 "descriptor groups")
    for key in ("importTime", "latestEditTime"):
        assert record.text(key).isdigit(), key + " is decimal text"
    for key in ("spacing",):
        assert len(record.get(key, "double[]")) == 3
    for key in ("roiLower", "roiUpper"):
        assert len(record.get(key, "int[]")) == 3

    source = record.group("dataSource")
    expect_order(source.order, (["externalId"] if "externalId" in source.params else []) + ["path", "loader", "imageIndex"]
                 + (["hash"] if "hash" in source.params else []), "data source")
    assert source.group_names() == ["loaderOptions"]

    tags = record.group("tags")
    expect_order(tags.order, list(tag_kinds), "tag values")
    tag_kind_words = {"bool": ("bool",), "enum": ("uint",), "float": ("float",)}
    values = {tag_id: tags.get(tag_id, *tag_kind_words[kind]) for tag_id, kind in tag_kinds.items()}

    related = []
    if "relatedData" in groups:
        group = record.group("relatedData")
        size = group.get("size", "int")
        for i in range(size):
            entry = group.group(str(i))
            pose = entry.get("toWorld", "double[]") if "toWorld" in entry.params else None
            assert pose is None or len(pose) == 16
            related.append([entry.get("ID", "string"), pose is not None])

    path = record.get("originalDataPath", "string")
    if path and not re.match(r"(?i)(https?|pacs)://", path):
        path = os.path.normpath(os.path.join(folder, path))
    return {
        "id": record.get("identifier", "string"),
        "name": record.get("name", "string"),
        "originalDataPath": path,
        "dataSourcePath": source.get("path", "string"),
        "loader": source.get("loader", "string"),
        "size": [record.get(k, "int") for k in ("width", "height", "slices", "images", "channels")],
        "spacing": record.get("spacing"),
        "topDown": record.get("topDown", "bool"),
        "byteSize": record.get("byteSize", "uint"),
        "grouping": record.get("grouping", "string[]"),
        "consideredAnnotated": frames(record.get("consideredAnnotatedIfEmpty", "string")),
        "windowing": [record.get("window2d", "double"), record.get("level2d", "double")]
                     + ([record.get("window3d", "double"), record.get("level3d", "double")] if slices > 1 else []),
        "presets": [[p.get("name", "string"), p.get("window", "double"), p.get("level", "double")]
                    for p in record.groups if p.name == "windowingPresets"],
        "tags": values,
        "comments": record.get("comments", "string"),
        "license": record.get("datasetLicense", "string"),
        "readonly": record.get("readonly", "bool"),
        "timestamps": record.get("dataFileTimestamps", "uint[]"),
        "related": related,
    }


def read_experiment(group):
    keys = ["name", "comment", "date", "scriptName", "layerId"]
    if "comment" not in group.params:
        keys.remove("comment")
    expect_order(group.order, keys, "experiment")
    expect_order(group.group_names(), ["results"], "experiment groups")
    results = group.group("results")
    expect_order(results.group_names(), [str(i) for i in range(len(results.groups))], "results")
    scored = []
    for result in results.groups:
        expect_order(result.order, ["identifier", "accuracy", "labelTimestamp"], "result")
        scored.append([result.get("identifier", "string"), result.get("accuracy", "double"), result.get("labelTimestamp", "uint")])
    return {
        "name": group.get("name", "string"),
        "comment": group.get("comment", "string") if "comment" in group.params else "",
        "date": group.get("date", "uint"),
        "scriptName": group.get("scriptName", "string"),
        "layerId": group.get("layerId", "string"),
        "results": scored,
    }


def main(folder):
    root_element = ET.parse(os.path.join(folder, "project.xml")).getroot()
    assert root_element.tag == "propertyfile" and root_element.get("version") == "1"
    root = Group(root_element)
    expect_order(root.order, ["version"], "root")
    expect_order(root.group_names(), ["project", "uiSettings"], "root groups")
    assert root.get("version", "uint") == 23

    project = root.group("project")
    flags = project.get("projectType", "int")
    expected = ["name", "projectType", "dataType", "groupingHierachy"]
    expected += ["disabledActions"] if "disabledActions" in project.params else []
    expected += ["activePixelwise"] if flags & 0x1 else []
    expected += ["activeGeometricAnnotations"] if flags & 0x10 else []
    expect_order(project.order, expected, "project")
    expected_groups = ["descriptors", "tagTypes"]
    expected_groups += ["pixelwiseLayers"] if flags & 0x1 else []
    expected_groups += ["geometricAnnotationLayers"] if flags & 0x10 else []
    expected_groups += ["experiments", "datasetLicenses"]
    expect_order(project.group_names(), expected_groups, "project groups")

    experiments = project.group("experiments")
    expect_order(experiments.group_names(), [str(i) for i in range(len(experiments.groups))], "experiments")

    tags = read_tag_types(project.group("tagTypes"))
    tag_kinds = {tag["id"]: tag["kind"] for tag in tags}
    descriptors = project.group("descriptors")
    expect_order(descriptors.group_names(), [str(i) for i in range(len(descriptors.groups))], "descriptors")

    licenses = []
    for license in project.group("datasetLicenses").groups:
        keys = ["name", "authors", "website", "license", "attributionRequired", "commercialUseAllowed"]
        expect_order(license.order, keys, "licence")
        entry = {"id": license.name}
        entry.update({key: license.get(key, "bool" if key in keys[4:] else "string") for key in keys})
        licenses.append(entry)

    def active(key):
        return project.get(key, "int", "uint") if key in project.params else None

    summary = {
        "version": root.get("version"),
        "name": project.get("name", "string"),
        "projectType": flags,
        "dataType": project.get("dataType", "int"),
        "groupingHierarchy": project.get("groupingHierachy", "string[]"),
        "disabledActions": project.get("disabledActions", "string") if "disabledActions" in project.params else None,
        "activePixelwise": active("activePixelwise"),
        "activeGeometricAnnotations": active("activeGeometricAnnotations"),
        "pixelwiseLayers": [read_pixelwise_layer(g) for g in project.group("pixelwiseLayers").groups] if flags & 0x1 else [],
        "geometricAnnotationLayers": [read_geometric_layer(g) for g in project.group("geometricAnnotationLayers").groups]
                                     if flags & 0x10 else [],
        "tags": tags,
        "licenses": licenses,
        "descriptors": [read_descriptor(record, folder, tag_kinds) for record in descriptors.groups],
        "experiments": [read_experiment(g) for g in experiments.groups],
        "uiSettings": {name: root.group("uiSettings").get(name) for name in root.group("uiSettings").order},
    }
    print(json.dumps(summary, ensure_ascii=False, sort_keys=True))


if __name__ == "__main__":
    main(sys.argv[1])
