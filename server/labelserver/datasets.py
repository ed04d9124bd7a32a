"""Datasets of a project, their locks, and the data of their layers (label-map versions and annotations)."""

import hashlib
import json
import re
import time

from . import events
from .errors import ApiError, conflict, forbidden, invalid, not_found
from .records import (PIXELWISE, json_field, parse_annotations, parse_dataset_meta, parse_tag_values,
                      tag_value_or_default, text, whole_number)
from .timeutil import iso_now, iso_time

SUPPORTED_LOADERS = ["IO.OmbrelixFileIo", "IO.NiftiIo", "IO.MetaImageIo", "IO.NrrdIo", "IO.HDF5Io", "IO.ImageIo",
                     "DICOM.DicomIOAlgorithmFile", "DICOM.DicomIOAlgorithmFolder"]
LOCK_TOKEN = re.compile(r"^[A-Za-z0-9_-]{1,64}$")
IMAGE_SIGNATURES = (b"\x89PNG\r\n\x1a\n", b"\xff\xd8\xff")
UNNAMED = "<unnamed>"


def find(tx, view, dataset_id):
    row = tx.one("SELECT * FROM datasets WHERE id = ? AND project_id = ?", (dataset_id, view.id))
    if row is None:
        raise not_found("Dataset not found")
    return row


def safe_file_name(name):
    """Only for the Content-Disposition of downloads; stored bytes always live under generated names."""
    base = re.split(r"[/\\]", name or "")[-1]
    base = "".join(c for c in base if c.isalnum() or c in "._- ")[:200].strip(" .")
    return base or "dataset"


def is_image(path_or_bytes):
    if isinstance(path_or_bytes, bytes):
        head = path_or_bytes[:8]
    else:
        with open(path_or_bytes, "rb") as f:
            head = f.read(8)
    return any(head.startswith(signature) for signature in IMAGE_SIGNATURES)


def file_hash(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return str(int.from_bytes(digest.digest()[:8], "big"))


# --- records -----------------------------------------------------------------------------------------------------

def _layer_data_state(tx, dataset_ids):
    """{dataset id: set of layer ids that hold data}: a non-empty latest label map, or annotations."""
    if not dataset_ids:
        return {}
    marks = ",".join("?" * len(dataset_ids))
    state = {dataset_id: set() for dataset_id in dataset_ids}
    for row in tx.all("SELECT l.dataset_id, l.layer_id, l.is_empty FROM labelmaps l WHERE l.dataset_id IN (" + marks +
                      ") AND l.version = (SELECT MAX(version) FROM labelmaps m WHERE m.dataset_id = l.dataset_id "
                      "AND m.layer_id = l.layer_id)", dataset_ids):
        if not row["is_empty"]:
            state[row["dataset_id"]].add(row["layer_id"])
    for row in tx.all("SELECT dataset_id, layer_id, data FROM annotations WHERE dataset_id IN (" + marks + ")",
                      dataset_ids):
        if json.loads(row["data"]):
            state[row["dataset_id"]].add(row["layer_id"])
    return state


def records(tx, view, rows):
    state = _layer_data_state(tx, [row["id"] for row in rows])
    locks = {row["dataset_id"]: row for row in tx.all(
        "SELECT * FROM locks WHERE expires_at > ? AND dataset_id IN (SELECT id FROM datasets WHERE project_id = ?)",
        (time.time(), view.id))}
    result = []
    for row in rows:
        stored_tags = json.loads(row["tags"])
        tags = [{"id": tag["id"], "name": tag["name"],
                 "value": tag_value_or_default(tag, stored_tags.get(str(tag["id"])))} for tag in view.tags]
        annotated = [layer["id"] for layer in view.layers if layer["id"] in state[row["id"]]]
        result.append({"id": row["id"], "project_id": view.id, "name": row["name"], "comments": row["comments"],
                       "readonly": bool(row["readonly"]), "import_time": row["import_time"],
                       "last_modified": row["last_modified"], "data_source": json.loads(row["data_source"]),
                       "meta_data": json.loads(row["meta_data"]), "annotated_layers": annotated, "tags": tags,
                       "has_file": row["file_blob"] is not None, "locked": row["id"] in locks})
    return result


def record(tx, view, row):
    return records(tx, view, [row])[0]


def list_records(tx, view, series_uid=None):
    if series_uid is None:
        rows = tx.all("SELECT * FROM datasets WHERE project_id = ? ORDER BY id", (view.id,))
    else:
        rows = tx.all("SELECT * FROM datasets WHERE project_id = ? AND series_instance_uid = ? ORDER BY id",
                      (view.id, series_uid))
    return records(tx, view, rows)


# --- upload ------------------------------------------------------------------------------------------------------

def parse_upload(view, form, has_file, file_identifiers):
    """Checks the multipart fields of a dataset upload; returns the values of the new row."""
    loc = ["body"]
    if "metajson" not in form:
        raise invalid(loc + ["metajson"], "field required")
    meta_json = json_field(form["metajson"], loc + ["metajson"])
    if not isinstance(meta_json, dict):
        raise invalid(loc + ["metajson"], "must be a JSON object")
    name = text(meta_json.get("name"), loc + ["metajson", "name"], allow_empty=False, limit=500)
    meta = parse_dataset_meta(meta_json.get("meta_data", {}), loc + ["metajson", "meta_data"])
    tags = parse_tag_values(meta_json.get("tags", []), view.tags_by_id, loc + ["metajson", "tags"],
                            allow_readonly=True)

    path = form.get("dataSourcePath")
    if has_file == (path is not None):
        raise invalid(loc + ["file"], "send either a file or a dataSourcePath")
    loader = form.get("data_source_loader", "IO.OmbrelixFileIo")
    # The server keeps uploaded files for the loaders it lists; images in an external storage are the client's.
    if (loader not in SUPPORTED_LOADERS) if has_file else not re.fullmatch(r"[A-Za-z0-9_.]{1,200}", loader):
        raise invalid(loc + ["data_source_loader"], "is not a supported loader")
    options_text = form.get("data_source_loader_options", "").strip()
    options = json_field(options_text, loc + ["data_source_loader_options"]) if options_text else {}
    if not isinstance(options, dict):
        raise invalid(loc + ["data_source_loader_options"], "must be a JSON object")
    index_text = form.get("data_source_image_index", "0")
    if not re.fullmatch(r"[0-9]{1,18}", index_text):
        raise invalid(loc + ["data_source_image_index"], "must be an unsigned integer")
    source = {"external_storage_id": -1, "path": "", "loader": loader, "loader_options": options,
              "image_index": int(index_text)}
    if path is not None:
        storages = view.external_storages()
        if not storages:
            raise invalid(loc + ["dataSourcePath"], "the project has no external data storage")
        text(path, loc + ["dataSourcePath"], allow_empty=False, limit=4000)
        source.update(external_storage_id=storages[0]["id"], path=path)

    sop_class, sop_instance, series = file_identifiers
    if not series and "series_instance_uid" not in meta:
        grouping = meta.get("grouping", [])
        series = grouping[2].split("|||")[0] if len(grouping) > 2 else ""
    if series and "series_instance_uid" not in meta:
        meta["series_instance_uid"] = series
    uids = [{"sop_class_uid": sop_class, "sop_instance_uid": sop_instance}] if sop_class and sop_instance else []
    return {"name": name, "meta": meta, "tags": {str(k): v for k, v in tags.items()}, "source": source,
            "series": meta.get("series_instance_uid", ""), "uids": uids}


def insert(tx, bus, view, fields, file_blob, file_name, file_digest, thumbnail_blob):
    now = iso_now()
    source = dict(fields["source"])
    if file_digest:
        source["hash"] = file_digest
    cursor = tx.execute(
        "INSERT INTO datasets (project_id, name, comments, readonly, import_time, last_modified, data_source, "
        "meta_data, tags, file_blob, file_name, thumbnail_blob, series_instance_uid, instance_uids) "
        "VALUES (?, ?, '', 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        (view.id, fields["name"], now, now, json.dumps(source), json.dumps(fields["meta"]), json.dumps(fields["tags"]),
         file_blob, file_name, thumbnail_blob, fields["series"], json.dumps(fields["uids"])))
    dataset_id = cursor.lastrowid
    events.append_event(tx, bus, view.id, events.DATASET_ADDED, record(tx, view, find(tx, view, dataset_id)))
    return dataset_id


# --- changes -----------------------------------------------------------------------------------------------------

_EDITOR_ONLY = {"name", "readonly"}


def update(tx, bus, view, row, body, rights):
    """Changes the fields named in the body; names, the read-only flag and the grouping need can_edit_data,
    comments, tag values and viewer settings also can_annotate."""
    if not isinstance(body, dict):
        raise invalid(["body"], "must be a JSON object")
    unknown = set(body) - {"name", "comments", "tags", "readonly", "meta_data"}
    if unknown:
        raise invalid(["body", sorted(unknown)[0]], "cannot be changed")
    needs_editor = bool(_EDITOR_ONLY & set(body)) or "grouping" in (body.get("meta_data") or {})
    if not rights["can_edit_data"] and needs_editor:
        raise forbidden("Changing these dataset fields needs the right can_edit_data")
    if not rights["can_edit_data"] and not rights["can_annotate"]:
        raise forbidden("Changing these dataset fields needs the right can_annotate or can_edit_data")
    name, comments, readonly = row["name"], row["comments"], bool(row["readonly"])
    meta, tags = json.loads(row["meta_data"]), json.loads(row["tags"])
    if "name" in body:
        name = text(body["name"], ["body", "name"], allow_empty=False, limit=500)
    if "comments" in body:
        comments = text(body["comments"], ["body", "comments"], limit=100000)
    if "readonly" in body:
        if not isinstance(body["readonly"], bool):
            raise invalid(["body", "readonly"], "must be a boolean")
        readonly = body["readonly"]
    if "meta_data" in body:
        meta.update(parse_dataset_meta(body["meta_data"], ["body", "meta_data"]))
    if "tags" in body:
        changed = parse_tag_values(body["tags"], view.tags_by_id, ["body", "tags"], allow_readonly=False)
        tags.update({str(k): v for k, v in changed.items()})
    tx.execute("UPDATE datasets SET name = ?, comments = ?, readonly = ?, meta_data = ?, tags = ?, last_modified = ?, "
               "series_instance_uid = ? WHERE id = ?",
               (name, comments, int(readonly), json.dumps(meta), json.dumps(tags), iso_now(),
                meta.get("series_instance_uid", row["series_instance_uid"]), row["id"]))
    changed_record = record(tx, view, find(tx, view, row["id"]))
    events.append_event(tx, bus, view.id, events.DATASET_CHANGED, changed_record)
    return changed_record


def set_thumbnail(tx, bus, view, row, blob):
    tx.execute("UPDATE datasets SET thumbnail_blob = ? WHERE id = ?", (blob, row["id"]))
    events.append_event(tx, bus, view.id, events.DATASET_THUMBNAIL_CHANGED, row["id"])
    return row["thumbnail_blob"]


def delete_dataset_rows(tx, dataset_id):
    """Removes a dataset with its layer data and lock; returns the blobs to delete after the commit."""
    blobs = []
    for row in tx.all("SELECT file_blob, thumbnail_blob FROM labelmaps WHERE dataset_id = ?", (dataset_id,)):
        blobs += [row["file_blob"], row["thumbnail_blob"]]
    row = tx.one("SELECT file_blob, thumbnail_blob FROM datasets WHERE id = ?", (dataset_id,))
    blobs += [row["file_blob"], row["thumbnail_blob"]]
    for table in ("labelmaps", "annotations", "locks"):
        tx.execute("DELETE FROM " + table + " WHERE dataset_id = ?", (dataset_id,))
    tx.execute("DELETE FROM datasets WHERE id = ?", (dataset_id,))
    return [blob for blob in blobs if blob]


def delete(tx, bus, view, row, user):
    expire_locks(tx, bus)
    lock = tx.one("SELECT * FROM locks WHERE dataset_id = ?", (row["id"],))
    if lock is not None and lock["user_id"] != user["id"]:
        raise conflict("The dataset is locked by another user")
    blobs = delete_dataset_rows(tx, row["id"])
    events.append_event(tx, bus, view.id, events.DATASET_DELETED, row["id"])
    return blobs


# --- locks -------------------------------------------------------------------------------------------------------

def check_token(token):
    if not LOCK_TOKEN.match(token or ""):
        raise invalid(["path", "token"], "must be 1 to 64 of A-Z a-z 0-9 _ -")


def expire_locks(tx, bus):
    for lock in tx.all("SELECT l.dataset_id, d.project_id FROM locks l JOIN datasets d ON d.id = l.dataset_id "
                       "WHERE l.expires_at <= ?", (time.time(),)):
        tx.execute("DELETE FROM locks WHERE dataset_id = ?", (lock["dataset_id"],))
        events.append_event(tx, bus, lock["project_id"], events.DATASET_UNLOCKED, lock["dataset_id"])


def lock(tx, bus, view, row, user, token, duration):
    """Takes the lock, or renews it when the same user holds it with the same token."""
    check_token(token)
    expire_locks(tx, bus)
    current = tx.one("SELECT * FROM locks WHERE dataset_id = ?", (row["id"],))
    expires = time.time() + duration
    if current is None:
        tx.execute("INSERT INTO locks (dataset_id, user_id, token, expires_at, locked_at) VALUES (?, ?, ?, ?, ?)",
                   (row["id"], user["id"], token, expires, time.time()))
        events.append_event(tx, bus, view.id, events.DATASET_LOCKED, row["id"])
    elif current["user_id"] == user["id"] and current["token"] == token:
        tx.execute("UPDATE locks SET expires_at = ? WHERE dataset_id = ?", (expires, row["id"]))
    else:
        raise conflict("The dataset is locked by someone else")
    return {"dataset": row["id"], "expires_in": int(duration)}


def unlock(tx, bus, view, row, user, token):
    check_token(token)
    expire_locks(tx, bus)
    current = tx.one("SELECT * FROM locks WHERE dataset_id = ?", (row["id"],))
    if current is None:
        raise not_found("The dataset is not locked")
    if current["user_id"] != user["id"] or current["token"] != token:
        raise conflict("The dataset is locked by someone else")
    tx.execute("DELETE FROM locks WHERE dataset_id = ?", (row["id"],))
    events.append_event(tx, bus, view.id, events.DATASET_UNLOCKED, row["id"])


def locks_of(tx, bus, view):
    expire_locks(tx, bus)
    rows = tx.all("SELECT l.*, u.name, u.display_name FROM locks l JOIN datasets d ON d.id = l.dataset_id "
                  "JOIN users u ON u.id = l.user_id WHERE d.project_id = ? ORDER BY l.dataset_id", (view.id,))
    now = time.time()
    return [dict({"dataset": row["dataset_id"], "user_id": row["user_id"], "user_name": row["name"],
                  "display_name": row["display_name"], "expires_in": max(0, int(row["expires_at"] - now))},
                 **({"locked_since": iso_time(row["locked_at"])} if row["locked_at"] is not None else {}))
            for row in rows]


def require_writable(row):
    """Label maps, their names and annotations of a read-only dataset stay as they are."""
    if row["readonly"]:
        raise forbidden("The dataset is read-only")


def require_lock(tx, bus, row, user, token):
    """Uploads of layer data need the dataset's live lock, held by this user with this token."""
    expire_locks(tx, bus)
    current = tx.one("SELECT * FROM locks WHERE dataset_id = ?", (row["id"],))
    if current is None or current["user_id"] != user["id"] or current["token"] != (token or ""):
        raise ApiError(423, "Uploading needs the dataset lock: lock the dataset and send its lock_token")


# --- layers ------------------------------------------------------------------------------------------------------

def layer_of(view, layer_id, kind=None):
    layer = view.layers_by_id.get(layer_id)
    if layer is None:
        raise not_found("Layer not found")
    if kind is not None and layer["type"] != kind:
        raise invalid(["path", "layer_id"], "label maps belong to label-map layers, annotations to annotation layers"
                      if kind == PIXELWISE else "this is not an annotation layer")
    return layer


def check_revision(view, layer, revision_text):
    """A label map is accepted only when made with the layer's current labels, so that label values mean what the
    project says they mean."""
    if not re.fullmatch(r"-?[0-9]{1,10}", revision_text or ""):
        raise invalid(["body", "project_revision"], "must be an integer")
    revision = int(revision_text)
    if revision > view.row["revision"] or revision < layer["labels_revision"]:
        raise conflict("The label map was made with project revision {}, but the labels of this layer are those of "
                       "revision {}. Reopen the project.".format(revision, layer["labels_revision"]))
    return revision


def version_object(row):
    return {"id": row["id"], "version": row["version"], "name": row["name"], "is_empty": bool(row["is_empty"]),
            "last_modified": row["last_modified"], "project_revision": row["project_revision"],
            "creator": {"id": row["creator_id"], "name": row["creator_name"], "display_name": row["display_name"]}}


_VERSIONS = ("SELECT l.*, u.name AS creator_name, u.display_name FROM labelmaps l JOIN users u ON u.id = l.creator_id "
             "WHERE l.dataset_id = ? AND l.layer_id = ?")


def versions(tx, row, layer_id):
    return [version_object(v) for v in tx.all(_VERSIONS + " ORDER BY l.version", (row["id"], layer_id))]


def version_info(tx, row, layer_id, version):
    return version_object(tx.one(_VERSIONS + " AND l.version = ?", (row["id"], layer_id, version)))


def labelmap(tx, row, layer_id, version=None):
    if version is None:
        return tx.one("SELECT * FROM labelmaps WHERE dataset_id = ? AND layer_id = ? ORDER BY version DESC LIMIT 1",
                      (row["id"], layer_id))
    return tx.one("SELECT * FROM labelmaps WHERE dataset_id = ? AND layer_id = ? AND version = ?",
                  (row["id"], layer_id, version))


def parse_labelmap_fields(form):
    """The text parts of a label-map upload."""
    if form.get("is_empty") not in ("true", "false"):
        raise invalid(["body", "is_empty"], "must be true or false")
    return {"is_empty": form["is_empty"] == "true", "lock_token": form.get("lock_token"),
            "project_revision": form.get("project_revision")}


def check_labelmap_upload(tx, bus, view, row, layer, user, fields):
    """Writable dataset, the uploader's lock, labels of the current layer revision; returns that revision."""
    require_writable(row)
    require_lock(tx, bus, row, user, fields["lock_token"])
    return check_revision(view, layer, fields["project_revision"])


def add_labelmap(tx, bus, view, row, layer, user, fields, file_blob, thumbnail_blob):
    revision = check_labelmap_upload(tx, bus, view, row, layer, user, fields)
    latest = labelmap(tx, row, layer["id"])
    version = 1 if latest is None else latest["version"] + 1
    now = iso_now()
    tx.execute("INSERT INTO labelmaps (dataset_id, layer_id, version, name, is_empty, file_blob, thumbnail_blob, "
               "creator_id, last_modified, project_revision) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               (row["id"], layer["id"], version, UNNAMED, int(fields["is_empty"]), file_blob, thumbnail_blob,
                user["id"], now, revision))
    tx.execute("UPDATE datasets SET last_modified = ? WHERE id = ?", (now, row["id"]))
    events.append_event(tx, bus, view.id, events.LABELMAP_CHANGED,
                        {"dataset_id": row["id"], "layer_id": layer["id"], "is_empty": fields["is_empty"]})
    return version


def rename_version(tx, row, layer_id, version, body):
    require_writable(row)
    if not isinstance(body, dict) or set(body) != {"name"}:
        raise invalid(["body"], "must be an object with the single key name")
    name = text(body["name"], ["body", "name"], limit=500)
    if tx.execute("UPDATE labelmaps SET name = ? WHERE dataset_id = ? AND layer_id = ? AND version = ?",
                  (name or UNNAMED, row["id"], layer_id, version)).rowcount != 1:
        raise not_found("Label-map version not found")


def annotations_of(tx, row, layer_id):
    stored = tx.one("SELECT * FROM annotations WHERE dataset_id = ? AND layer_id = ?", (row["id"], layer_id))
    if stored is None:
        return {"annotations": [], "last_modified": None}
    return {"annotations": json.loads(stored["data"]), "last_modified": stored["last_modified"]}


def save_annotations(tx, bus, view, row, layer, user, lock_token, annotations_text):
    require_writable(row)
    require_lock(tx, bus, row, user, lock_token)
    value = json_field(annotations_text, ["body", "annotations"])
    frames = whole_number(json.loads(row["meta_data"]).get("image_number", 0)) or 0
    geometry_by_label = {label["id"]: label["geometry"] for label in layer["labels"]}
    annotations = parse_annotations(value, geometry_by_label, frames, ["body", "annotations"])
    now = iso_now()
    tx.execute("INSERT OR REPLACE INTO annotations (dataset_id, layer_id, data, last_modified) VALUES (?, ?, ?, ?)",
               (row["id"], layer["id"], json.dumps(annotations), now))
    tx.execute("UPDATE datasets SET last_modified = ? WHERE id = ?", (now, row["id"]))
    events.append_event(tx, bus, view.id, events.ANNOTATIONS_CHANGED,
                        {"dataset_id": row["id"], "layer_id": layer["id"], "annotations": annotations})
