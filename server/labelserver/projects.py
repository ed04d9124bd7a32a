"""Projects: configuration (layers, labels, tags), members and their rights, metadata and instructions."""

import json

from . import events
from .datasets import delete_dataset_rows
from .errors import ApiError, conflict, forbidden, invalid, not_found
from .records import INT32_MAX, PIXELWISE, TAG_ENUM, parse_project, tag_value_or_default

RIGHTS = ("can_delete", "can_edit_config", "can_add_data", "can_edit_data", "can_delete_data", "can_annotate")


class ProjectView:
    """A project's row with its layers and tags, read once per request."""

    def __init__(self, tx, row):
        self.row = row
        self.id = row["id"]
        self.layers = [dict(layer, labels=json.loads(layer["labels"])) for layer in
                       tx.all("SELECT * FROM layers WHERE project_id = ? ORDER BY position", (self.id,))]
        self.tags = [dict(tag, values=json.loads(tag["enum_values"]), readonly=bool(tag["readonly"])) for tag in
                     tx.all("SELECT * FROM tags WHERE project_id = ? ORDER BY position", (self.id,))]
        self.tags_by_id = {tag["id"]: tag for tag in self.tags}
        self.layers_by_id = {layer["id"]: layer for layer in self.layers}

    def external_storages(self):
        return json.loads(self.row["external_data_storage"])

    def record(self):
        layers = []
        for layer in self.layers:
            labels = []
            for label in layer["labels"]:
                entry = {"id": label["id"], "type": layer["type"], "name": label["name"], "color": label["color"]}
                entry["value" if layer["type"] == PIXELWISE else "geometry"] = \
                    label["value"] if layer["type"] == PIXELWISE else label["geometry"]
                labels.append(entry)
            layers.append({"id": layer["id"], "name": layer["name"], "type": layer["type"], "dadoru": labels})
        tags = [{"id": tag["id"], "type_": tag["type_"], "name": tag["name"], "color": tag["color"],
                 "readonly": tag["readonly"], "values": tag["values"]} for tag in self.tags]
        return {"id": self.id, "name": self.row["name"], "revision": self.row["revision"],
                "internal_data_storage": bool(self.row["internal_data_storage"]),
                "external_data_storage": self.external_storages(), "meta_data": json.loads(self.row["meta_data"]),
                "layers": layers, "tags": tags}


def find(tx, project_id, include_deleted=False):
    row = tx.one("SELECT * FROM projects WHERE id = ?", (project_id,))
    if row is None or (row["deleted"] and not include_deleted):
        raise not_found("Project not found")
    return row


def rights_of(tx, project_id, user_id):
    row = tx.one("SELECT * FROM permissions WHERE project_id = ? AND user_id = ?", (project_id, user_id))
    return None if row is None else {right: bool(row[right]) for right in RIGHTS}


def require(tx, project_id, user, any_of=(), include_deleted=False):
    """The project and the user's rights; 404 for an unknown project, 403 for a non-member or a missing right."""
    row = find(tx, project_id, include_deleted)
    rights = rights_of(tx, project_id, user["id"])
    if rights is None:
        raise forbidden("You do not have access to this project")
    if any_of and not any(rights[right] for right in any_of):
        raise forbidden("This operation needs one of the rights: " + ", ".join(any_of))
    return row, rights


def list_for(tx, user):
    """The user's projects, each with who created it, so that projects of the same name can be told apart."""
    rows = tx.all("SELECT p.id, p.name, p.revision, u.id AS owner_id, u.name AS owner_name, u.display_name AS owner_display "
                  "FROM projects p JOIN permissions m ON m.project_id = p.id LEFT JOIN users u ON u.id = p.created_by "
                  "WHERE m.user_id = ? AND p.deleted = 0 ORDER BY p.id", (user["id"],))
    return [{"id": row["id"], "name": row["name"], "revision": row["revision"],
             "owner": {"id": row["owner_id"], "name": row["owner_name"], "display_name": row["owner_display"]}
             if row["owner_id"] is not None else None} for row in rows]


def _assign_label_ids(labels, previous):
    """Keeps each label's identifier when it is unique in the layer, otherwise gives it a fresh one."""
    used, result = set(), []
    highest = max([label["id"] or 0 for label in labels] + [label["id"] for label in previous] + [0])
    taken = {label["id"] for label in labels} | {label["id"] for label in previous}
    for label in labels:
        label = dict(label)
        if label["id"] is None or label["id"] in used:
            # New identifiers go above those of the stored and the sent labels.
            highest = highest + 1 if highest < INT32_MAX else 1
            while highest in taken:
                highest += 1
            taken.add(highest)
            label["id"] = highest
        used.add(label["id"])
        result.append(label)
    return result


def _label_identity(layer_type, labels):
    key = "value" if layer_type == PIXELWISE else "geometry"
    return sorted((label["id"], label[key]) for label in labels)


def _apply_layers(tx, project_id, layers, revision, existing):
    changes = {"added_layers": [], "deleted_layers": [], "changed_layers": []}
    kept = set()
    for position, layer in enumerate(layers):
        old = existing.get(layer["id"])
        if old is not None and old["type"] == layer["type"] and old["id"] not in kept:
            labels = _assign_label_ids(layer["dadoru"], old["labels"])
            labels_revision = old["labels_revision"]
            if _label_identity(layer["type"], labels) != _label_identity(old["type"], old["labels"]):
                labels_revision = revision
            if old["name"] != layer["name"] or labels != old["labels"] or labels_revision != old["labels_revision"]:
                changes["changed_layers"].append(old["id"])
            tx.execute("UPDATE layers SET position = ?, name = ?, labels = ?, labels_revision = ? WHERE id = ?",
                       (position, layer["name"], json.dumps(labels), labels_revision, old["id"]))
            kept.add(old["id"])
        else:
            labels = _assign_label_ids(layer["dadoru"], [])
            cursor = tx.execute("INSERT INTO layers (project_id, position, name, type, labels, labels_revision) "
                                "VALUES (?, ?, ?, ?, ?, ?)",
                                (project_id, position, layer["name"], layer["type"], json.dumps(labels), revision))
            changes["added_layers"].append(cursor.lastrowid)
    blobs = []
    for layer_id in existing:
        if layer_id not in kept:
            changes["deleted_layers"].append(layer_id)
            blobs += _drop_layer_data(tx, project_id, layer_id)
            tx.execute("DELETE FROM layers WHERE id = ?", (layer_id,))
    return changes, blobs


def _drop_layer_data(tx, project_id, layer_id):
    datasets = "SELECT id FROM datasets WHERE project_id = ?"
    rows = tx.all("SELECT file_blob, thumbnail_blob FROM labelmaps WHERE layer_id = ? AND dataset_id IN (" +
                  datasets + ")", (layer_id, project_id))
    tx.execute("DELETE FROM labelmaps WHERE layer_id = ? AND dataset_id IN (" + datasets + ")",
               (layer_id, project_id))
    tx.execute("DELETE FROM annotations WHERE layer_id = ? AND dataset_id IN (" + datasets + ")",
               (layer_id, project_id))
    return [blob for row in rows for blob in (row["file_blob"], row["thumbnail_blob"]) if blob]


def _refuse_dropping_held_values(tx, project_id, tags, existing):
    """An enum value that datasets hold (a dataset that never got a value holds the first one) may not be dropped:
    their value would silently read as another one. A renamed value counts as dropped, since values travel by name."""
    rows = None
    for index, tag in enumerate(tags):
        old = existing.get(tag["id"])
        if old is None or old["type_"] != TAG_ENUM or tag["type_"] != TAG_ENUM:
            continue
        dropped = [value for value in json.loads(old["enum_values"]) if value not in tag["values"]]
        if not dropped:
            continue
        if rows is None:
            rows = [json.loads(row["tags"]) for row in tx.all("SELECT tags FROM datasets WHERE project_id = ?", (project_id,))]
        old_tag = dict(old, values=json.loads(old["enum_values"]))
        for value in dropped:
            held = sum(1 for stored in rows if tag_value_or_default(old_tag, stored.get(str(old["id"]))) == value)
            if held:
                raise invalid(["body", "tags", index, "values"],
                              "the value \"{}\" of tag \"{}\" is held by {} dataset{}: give them another value before "
                              "removing or renaming it".format(value, old["name"], held, "" if held == 1 else "s"))


def _apply_tags(tx, project_id, tags, existing):
    changes = {"added_tags": [], "deleted_tags": [], "changed_tags": []}
    kept = set()
    for position, tag in enumerate(tags):
        old = existing.get(tag["id"])
        values = (tag["type_"], tag["name"], tag["color"], int(tag["readonly"]), json.dumps(tag["values"]))
        if old is not None and old["id"] not in kept:
            if (old["type_"], old["name"], old["color"], int(old["readonly"]), old["enum_values"]) != values:
                changes["changed_tags"].append(old["id"])
            tx.execute("UPDATE tags SET position = ?, type_ = ?, name = ?, color = ?, readonly = ?, enum_values = ? "
                       "WHERE id = ?", (position,) + values + (old["id"],))
            kept.add(old["id"])
        else:
            cursor = tx.execute("INSERT INTO tags (project_id, position, type_, name, color, readonly, enum_values) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?)", (project_id, position) + values)
            changes["added_tags"].append(cursor.lastrowid)
    for tag_id in existing:
        if tag_id not in kept:
            changes["deleted_tags"].append(tag_id)
            tx.execute("DELETE FROM tags WHERE id = ?", (tag_id,))
    return changes


def create(tx, body, user):
    project = parse_project(body)
    meta = dict(project["meta_data"])
    meta.setdefault("groupingHierachy", ["Patient", "Study", "Series"])
    cursor = tx.execute("INSERT INTO projects (name, revision, internal_data_storage, external_data_storage, "
                        "meta_data, created_by) VALUES (?, 0, ?, ?, ?, ?)",
                        (project["name"], int(project["internal_data_storage"]),
                         json.dumps(project["external_data_storage"]), json.dumps(meta), user["id"]))
    project_id = cursor.lastrowid
    tx.execute("INSERT INTO permissions (project_id, user_id, " + ", ".join(RIGHTS) + ") VALUES (?, ?, 1, 1, 1, 1, 1, 1)",
               (project_id, user["id"]))
    _apply_layers(tx, project_id, project["layers"], 0, {})
    _apply_tags(tx, project_id, project["tags"], {})
    return project_id


def edit(tx, bus, project_id, body, user):
    """Replaces the configuration; layers and tags keep their identity by identifier. The revision sent must be the
    current one, so that an edit made on an outdated configuration is refused instead of undoing another's. The
    event names the user who made the change."""
    project = parse_project(body)
    view = ProjectView(tx, find(tx, project_id))
    current = view.row["revision"]
    if project["revision"] is not None and project["revision"] != current:
        raise conflict("The project was changed in the meantime (revision {} on the server, {} sent). "
                       "Reopen the project and try again.".format(current, project["revision"]))
    existing_tags = {tag["id"]: dict(tag) for tag in view.tags}
    _refuse_dropping_held_values(tx, project_id, project["tags"], existing_tags)
    revision = current + 1
    meta = json.loads(view.row["meta_data"])
    meta.update(project["meta_data"])
    tx.execute("UPDATE projects SET name = ?, revision = ?, internal_data_storage = ?, external_data_storage = ?, "
               "meta_data = ? WHERE id = ?",
               (project["name"], revision, int(project["internal_data_storage"]),
                json.dumps(project["external_data_storage"]), json.dumps(meta), project_id))
    layer_changes, blobs = _apply_layers(tx, project_id, project["layers"], revision, view.layers_by_id)
    tag_changes = _apply_tags(tx, project_id, project["tags"], existing_tags)
    changed_by = {"id": user["id"], "name": user["name"], "display_name": user["display_name"]}
    events.append_event(tx, bus, project_id, events.PROJECT_CHANGED, dict(tag_changes, changed_by=changed_by, **layer_changes))
    return blobs


def delete(tx, bus, project_id):
    """Marks the project deleted and drops its data; members can still read its last event."""
    blobs = []
    for row in tx.all("SELECT id FROM datasets WHERE project_id = ?", (project_id,)):
        blobs += delete_dataset_rows(tx, row["id"])
    for row in tx.all("SELECT blob FROM instruction_files WHERE project_id = ?", (project_id,)):
        blobs.append(row["blob"])
    tx.execute("DELETE FROM instruction_files WHERE project_id = ?", (project_id,))
    tx.execute("UPDATE projects SET deleted = 1 WHERE id = ?", (project_id,))
    events.append_event(tx, bus, project_id, events.PROJECT_DELETED, None)
    return blobs


def replace_meta_data(tx, project_id, meta):
    """The free-form metadata; its grouping hierarchy belongs to the configuration and is kept."""
    if not isinstance(meta, dict):
        raise ApiError(422, [{"loc": ["body"], "msg": "must be a JSON object", "type": "value_error"}])
    current = json.loads(find(tx, project_id)["meta_data"])
    meta = dict(meta)
    meta.pop("groupingHierachy", None)
    if "groupingHierachy" in current:
        meta["groupingHierachy"] = current["groupingHierachy"]
    tx.execute("UPDATE projects SET meta_data = ? WHERE id = ?", (json.dumps(meta), project_id))


# --- members -----------------------------------------------------------------------------------------------------

def members(tx, project_id):
    rows = tx.all("SELECT m.*, u.name, u.display_name FROM permissions m JOIN users u ON u.id = m.user_id "
                  "WHERE m.project_id = ? ORDER BY u.id", (project_id,))
    return [dict({"user_id": row["user_id"], "user_name": row["name"], "display_name": row["display_name"]},
                 **{right: bool(row[right]) for right in RIGHTS}) for row in rows]


def set_rights(tx, bus, project_id, user_id, rights):
    """Grants exactly the given rights (missing ones are false); a project keeps at least one configurator."""
    values = [int(bool(rights.get(right, False))) for right in RIGHTS]
    tx.execute("INSERT OR REPLACE INTO permissions (project_id, user_id, " + ", ".join(RIGHTS) + ") "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?)", (project_id, user_id, *values))
    _keep_a_configurator(tx, project_id)
    events.append_event(tx, bus, project_id, events.PERMISSIONS_CHANGED, {"user_id": user_id, "project_id": project_id})


def remove_member(tx, bus, project_id, user_id):
    if tx.execute("DELETE FROM permissions WHERE project_id = ? AND user_id = ?", (project_id, user_id)).rowcount == 0:
        raise not_found("The user is not a member of this project")
    _keep_a_configurator(tx, project_id)
    events.append_event(tx, bus, project_id, events.PERMISSIONS_CHANGED, {"user_id": user_id, "project_id": project_id})


def _keep_a_configurator(tx, project_id):
    if tx.one("SELECT COUNT(*) AS n FROM permissions WHERE project_id = ? AND can_edit_config = 1",
              (project_id,))["n"] == 0:
        raise conflict("The project must keep at least one member who may edit its configuration")
