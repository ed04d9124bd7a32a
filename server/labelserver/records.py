"""Checks of the JSON that clients send. Everything stored passes these checks, so that every record the server
gives back is one the client can read."""

import json
import math
import re
import sys

from .errors import invalid

COLOR = re.compile(r"^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8}|[0-9a-fA-F]{9}|[0-9a-fA-F]{12})$")
PIXELWISE, GEOMETRIC = 0, 3
TAG_BOOL, TAG_FLOAT, TAG_ENUM = 0, 1, 2
MAX_TEXT = 10000
INT32_MAX = 2 ** 31 - 1


def _no_constant(name):
    raise ValueError("{} is not a JSON number".format(name))


def _finite_float(literal):
    value = float(literal)
    if not math.isfinite(value):
        raise ValueError("the number {} is too large".format(literal[:20]))
    return value


def _finite_int(literal):
    value = int(literal)
    if abs(value) > sys.float_info.max:
        raise ValueError("the number {}... is too large".format(literal[:20]))
    return value


def _check_texts(value):
    """Escapes like \\ud800 decode to lone surrogates, which are not Unicode text and cannot be stored."""
    pending = [value]
    while pending:
        item = pending.pop()
        if isinstance(item, dict):
            pending.extend(item.keys())
            pending.extend(item.values())
        elif isinstance(item, list):
            pending.extend(item)
        elif isinstance(item, str):
            try:
                item.encode("utf-8")
            except UnicodeEncodeError:
                raise ValueError("a text is not valid Unicode")


def parse_json(data):
    """JSON as the client reads it: every number fits a finite double (NaN, Infinity and 1e400 are refused), every
    text is valid Unicode, and nesting is no deeper than the parser can follow. Raises ValueError."""
    try:
        value = json.loads(data, parse_constant=_no_constant, parse_float=_finite_float, parse_int=_finite_int)
    except RecursionError:
        raise ValueError("too deeply nested")
    _check_texts(value)
    return value


def json_field(data, loc):
    """parse_json, with a refusal answered as invalid input at loc."""
    try:
        return parse_json(data)
    except ValueError as error:
        raise invalid(loc, "must be JSON ({})".format(error))


def finite(value):
    """value with every non-finite number replaced by null. Numbers are checked on the way in; this keeps records
    stored before that readable by the client, whose parser refuses NaN and Infinity."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {key: finite(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [finite(item) for item in value]
    return value


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def is_number(value):
    return (is_int(value) or isinstance(value, float)) and math.isfinite(value)


def whole_number(value):
    """JSON numbers like 3.0 count as whole numbers, as they do for the client."""
    if is_int(value):
        return value
    if isinstance(value, float) and math.isfinite(value) and value.is_integer():
        return int(value)
    return None


def text(value, loc, allow_empty=True, limit=MAX_TEXT):
    if not isinstance(value, str):
        raise invalid(loc, "must be a string")
    if not allow_empty and not value:
        raise invalid(loc, "must not be empty")
    if len(value) > limit:
        raise invalid(loc, "is too long")
    return value


def optional_id(value, loc):
    """An identifier the client may send: a whole number, -1 or missing meaning "new"."""
    if value is None:
        return None
    number = whole_number(value)
    if number is None:
        raise invalid(loc, "must be an integer")
    return number if 0 < number <= INT32_MAX else None


def color(value, loc):
    text(value, loc)
    if not COLOR.match(value):
        raise invalid(loc, "must be a colour written as # and hexadecimal digits")
    return value


def boolean(value, loc, default=None):
    if value is None and default is not None:
        return default
    if not isinstance(value, bool):
        raise invalid(loc, "must be a boolean")
    return value


def string_list(value, loc):
    if not isinstance(value, list):
        raise invalid(loc, "must be an array of strings")
    for index, item in enumerate(value):
        text(item, loc + [index])
    return list(value)


def parse_project(body):
    """The project object of a create or edit request, checked; identifiers that are missing, -1 or 0 are None."""
    if not isinstance(body, dict):
        raise invalid(["body"], "must be a JSON object")
    project = {"name": text(body.get("name"), ["body", "name"], allow_empty=False, limit=500)}
    revision = body.get("revision")
    if revision is not None and whole_number(revision) is None:
        raise invalid(["body", "revision"], "must be an integer")
    project["revision"] = whole_number(revision) if revision is not None else None
    project["internal_data_storage"] = boolean(body.get("internal_data_storage"),
                                               ["body", "internal_data_storage"], default=True)
    project["external_data_storage"] = _storages(body.get("external_data_storage", []))
    meta = body.get("meta_data", {})
    if not isinstance(meta, dict):
        raise invalid(["body", "meta_data"], "must be an object")
    if "groupingHierachy" in meta:
        string_list(meta["groupingHierachy"], ["body", "meta_data", "groupingHierachy"])
    project["meta_data"] = meta
    layers = body.get("layers")
    if not isinstance(layers, list):
        raise invalid(["body", "layers"], "must be an array")
    project["layers"] = [_layer(layer, ["body", "layers", index]) for index, layer in enumerate(layers)]
    tags = body.get("tags")
    if not isinstance(tags, list):
        raise invalid(["body", "tags"], "must be an array")
    project["tags"] = [_tag(tag, ["body", "tags", index]) for index, tag in enumerate(tags)]
    return project


def _storages(value):
    loc = ["body", "external_data_storage"]
    if not isinstance(value, list):
        raise invalid(loc, "must be an array")
    storages, seen = [], set()
    for index, storage in enumerate(value):
        here = loc + [index]
        if not isinstance(storage, dict):
            raise invalid(here, "must be an object")
        number = whole_number(storage.get("id"))
        if number is None or number < 0 or number > INT32_MAX or number in seen:
            raise invalid(here + ["id"], "must be a unique integer of 0 or more")
        seen.add(number)
        if storage.get("type") != "DICOMWEB":
            raise invalid(here + ["type"], "must be DICOMWEB")
        url = text(storage.get("url"), here + ["url"], allow_empty=False)
        if not re.match(r"^https?://[^\s/]+", url):
            raise invalid(here + ["url"], "must be an http or https URL")
        storages.append({"id": number, "type": "DICOMWEB", "url": url})
    return storages


def _layer(layer, loc):
    if not isinstance(layer, dict):
        raise invalid(loc, "must be an object")
    kind = whole_number(layer.get("type"))
    if kind not in (PIXELWISE, GEOMETRIC):
        raise invalid(loc + ["type"], "must be 0 (label map) or 3 (geometric annotations)")
    labels = layer.get("dadoru")
    if not isinstance(labels, list):
        raise invalid(loc + ["dadoru"], "must be an array")
    parsed = {"id": optional_id(layer.get("id"), loc + ["id"]), "type": kind,
              "name": text(layer.get("name"), loc + ["name"], allow_empty=False, limit=500), "dadoru": []}
    values = set()
    for index, label in enumerate(labels):
        here = loc + ["dadoru", index]
        if not isinstance(label, dict):
            raise invalid(here, "must be an object")
        entry = {"id": optional_id(label.get("id"), here + ["id"]),
                 "name": text(label.get("name"), here + ["name"], limit=500),
                 "color": color(label.get("color"), here + ["color"])}
        if kind == PIXELWISE:
            value = whole_number(label.get("value"))
            if value is None or not 1 <= value <= 255:
                raise invalid(here + ["value"], "must be an integer from 1 to 255")
            if value in values:
                raise invalid(here + ["value"], "is used by another label of the layer")
            values.add(value)
            entry["value"] = value
        else:
            geometry = whole_number(label.get("geometry"))
            if geometry not in (0, 1, 2):
                raise invalid(here + ["geometry"], "must be 0 (landmark), 1 (bounding box) or 2 (line)")
            entry["geometry"] = geometry
        parsed["dadoru"].append(entry)
    return parsed


def _tag(tag, loc):
    if not isinstance(tag, dict):
        raise invalid(loc, "must be an object")
    kind = whole_number(tag.get("type_"))
    if kind not in (TAG_BOOL, TAG_FLOAT, TAG_ENUM):
        raise invalid(loc + ["type_"], "must be 0 (bool), 1 (float) or 2 (enum)")
    values = tag.get("values", [])
    if kind == TAG_ENUM:
        values = string_list(values, loc + ["values"])
        if not values or any(not v for v in values):
            raise invalid(loc + ["values"], "an enum tag needs at least one value, none of them empty")
        if len(set(values)) != len(values):
            raise invalid(loc + ["values"], "values must be unique")
    else:
        values = []
    return {"id": optional_id(tag.get("id"), loc + ["id"]), "type_": kind,
            "name": text(tag.get("name"), loc + ["name"], allow_empty=False, limit=500),
            "color": color(tag.get("color"), loc + ["color"]),
            "readonly": boolean(tag.get("readonly", False), loc + ["readonly"]), "values": values}


# --- datasets ----------------------------------------------------------------------------------------------------

_META_NUMBERS = {"shift", "scale"}
_META_INTEGERS = {"image_number", "byte_size", "pixel_type"}
_META_TEXTS = {"modality", "patient_name", "series_instance_uid"}


def parse_dataset_meta(meta, loc):
    """The dataset's "meta_data" object: known keys must have the types the client reads, others are kept."""
    if not isinstance(meta, dict):
        raise invalid(loc, "must be an object")
    for key, value in meta.items():
        here = loc + [key]
        if key in _META_NUMBERS and not is_number(value):
            raise invalid(here, "must be a number")
        if key in _META_INTEGERS and whole_number(value) is None:
            raise invalid(here, "must be an integer")
        if key in _META_TEXTS:
            text(value, here)
        if key == "grouping":
            string_list(value, here)
        if key == "dimensions":
            _number_object(value, here, ("width", "height", "slices", "channels"), whole_number)
        if key == "spacing":
            _number_object(value, here, ("x", "y", "z"), lambda v: v if is_number(v) else None)
        if key == "viewer":
            _viewer(value, here)
    return meta


def _number_object(value, loc, keys, check):
    if not isinstance(value, dict):
        raise invalid(loc, "must be an object")
    for key in keys:
        if key in value and check(value[key]) is None:
            raise invalid(loc + [key], "has the wrong type")


def _viewer(value, loc):
    if not isinstance(value, dict):
        raise invalid(loc, "must be an object")
    for key in ("window_2d", "level_2d", "window_3d", "level_3d"):
        if key in value and not is_number(value[key]):
            raise invalid(loc + [key], "must be a number")
    presets = value.get("windowing_presets", [])
    if not isinstance(presets, list):
        raise invalid(loc + ["windowing_presets"], "must be an array")
    for index, preset in enumerate(presets):
        here = loc + ["windowing_presets", index]
        if not isinstance(preset, dict):
            raise invalid(here, "must be an object")
        if "name" in preset:
            text(preset["name"], here + ["name"])
        for key in ("window", "level"):
            if key in preset and not is_number(preset[key]):
                raise invalid(here + [key], "must be a number")


def tag_id_of(value, loc):
    """Tag identifiers arrive as numbers (dataset records) or as decimal texts (change requests)."""
    if isinstance(value, str) and re.fullmatch(r"[0-9]{1,10}", value):
        return int(value)
    number = whole_number(value)
    if number is None or number < 0:
        raise invalid(loc, "must be a tag identifier")
    return number


def check_tag_value(tag, value, loc):
    kind = tag["type_"]
    if kind == TAG_BOOL and not isinstance(value, bool):
        raise invalid(loc, "must be a boolean")
    if kind == TAG_FLOAT and not is_number(value):
        raise invalid(loc, "must be a number")
    if kind == TAG_ENUM and (not isinstance(value, str) or value not in tag["values"]):
        raise invalid(loc, "must be one of the tag's values")
    return value


def parse_tag_values(entries, tags_by_id, loc, allow_readonly):
    """[{"id": ..., "value": ...}] against the project's tags; returns {tag id: value}."""
    if not isinstance(entries, list):
        raise invalid(loc, "must be an array")
    values = {}
    for index, entry in enumerate(entries):
        here = loc + [index]
        if not isinstance(entry, dict):
            raise invalid(here, "must be an object")
        number = tag_id_of(entry.get("id"), here + ["id"])
        tag = tags_by_id.get(number)
        if tag is None:
            raise invalid(here + ["id"], "names no tag of the project")
        if "value" not in entry:
            continue  # nothing to set; the stored value or the default stays
        if tag["readonly"] and not allow_readonly:
            raise invalid(here, "the tag is read-only")
        values[number] = check_tag_value(tag, entry["value"], here + ["value"])
    return values


def tag_value_or_default(tag, value):
    kind = tag["type_"]
    if kind == TAG_BOOL:
        return value if isinstance(value, bool) else False
    if kind == TAG_FLOAT:
        return value if is_number(value) else 0.0
    return value if isinstance(value, str) and value in tag["values"] else tag["values"][0]


# --- geometric annotations ---------------------------------------------------------------------------------------

_POINTS_PER_GEOMETRY = {0: 1, 1: 2, 2: 2}


def parse_annotations(value, geometry_by_label, frame_count, loc):
    """The annotation array of a layer: label ids of the layer, frames of the dataset, points per geometry."""
    if not isinstance(value, list):
        raise invalid(loc, "must be an array")
    result = []
    for index, entry in enumerate(value):
        here = loc + [index]
        if not isinstance(entry, dict):
            raise invalid(here, "must be an object")
        label = whole_number(entry.get("label_id"))
        if label not in geometry_by_label:
            raise invalid(here + ["label_id"], "does not name an annotation type of the layer")
        frame = whole_number(entry.get("frame"))
        if frame is None or frame < 0 or (frame_count > 0 and frame >= frame_count):
            raise invalid(here + ["frame"], "is not a frame of the dataset")
        points = entry.get("points")
        if not isinstance(points, list) or len(points) != _POINTS_PER_GEOMETRY[geometry_by_label[label]]:
            raise invalid(here + ["points"], "has the wrong number of points for the annotation type")
        for number, point in enumerate(points):
            if not isinstance(point, list) or len(point) != 3 or not all(is_number(c) for c in point):
                raise invalid(here + ["points", number], "must be three numbers")
        result.append({"label_id": label, "frame": frame, "points": [list(p) for p in points]})
    return result
