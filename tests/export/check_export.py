"""Independent check of a training-data export folder.

Reads every file named in the data lists with nibabel (NIfTI), h5py (HDF5), PIL (PNG) and small readers written from
the format descriptions (NRRD, MetaImage, and the .oxf container after docs/oxf-format.md), and checks sizes, spacing,
that each label file lies on its image's grid, and that label values are among the encoded ones.

Usage: check_export.py FOLDER < expectations.json
  {"lists": ["data_list.txt"], "rows": 4, "tags": ["Reviewed", ...],
   "labels": "map" | "tag" | "json" | "none", "values": [0, 1, ...], "labelsOnly": false, "resampledTo": [x, y, z],
   "datasets": {identifier: {"size": [w, h, s], "spacing": [x, y, z]}}}
Prints "OK <rows>" and exits 0, or prints the faults and exits 1.
"""
import gzip
import json
import os
import struct
import sys
import zlib

import numpy

FAULTS = []


def fault(text):
    FAULTS.append(text)


# --- readers: each returns {"size": (w, h, s), "frames": n, "spacing": (x, y, z) or None, "matrix": 4x4 or None,
#     "data": numpy array indexed [frame, z, y, x, channel]} per image set in the file ---

def volume(data, w, h, s, frames=1, channels=1):
    return data.reshape(frames, s, h, w, channels)


def read_nifti(path):
    import nibabel
    image = nibabel.load(path)
    data = numpy.asanyarray(image.dataobj)
    w, h, s, frames = (data.shape + (1, 1, 1))[:4]
    # nibabel indexes [x, y, z, t]; bring it into [t, z, y, x, channel].
    array = numpy.transpose(data.reshape(w, h, s, frames), (3, 2, 1, 0))[..., None]
    zooms = image.header.get_zooms()
    spacing = tuple(float(z) for z in (zooms + (1.0, 1.0))[:3])
    return [{"size": (w, h, s), "frames": frames, "spacing": spacing, "matrix": image.affine, "data": array}]


NRRD_TYPES = {"uchar": "u1", "unsigned char": "u1", "uint8": "u1", "signed char": "i1", "int8": "i1",
              "short": "i2", "int16": "i2", "ushort": "u2", "unsigned short": "u2", "uint16": "u2",
              "int": "i4", "int32": "i4", "uint": "u4", "unsigned int": "u4", "uint32": "u4",
              "float": "f4", "double": "f8"}


def read_nrrd(path):
    with open(path, "rb") as file:
        raw = file.read()
    header_end = raw.index(b"\n\n")
    lines = raw[:header_end].decode("latin-1").split("\n")
    if not lines[0].startswith("NRRD"):
        raise ValueError("not a NRRD file")
    fields = {}
    for line in lines[1:]:
        if line.startswith("#") or ":" not in line:
            continue
        key, value = line.split(":", 1)
        fields[key.strip().lower()] = value.lstrip("=").strip()
    sizes = [int(v) for v in fields["sizes"].split()]
    kinds = fields.get("kinds", "").split()
    channels = 1
    if kinds and kinds[0] not in ("domain", "space"):
        channels, sizes = sizes[0], sizes[1:]
    w, h, s = (sizes + [1, 1])[:3]
    endian = "<" if fields.get("endian", "little") == "little" else ">"
    dtype = numpy.dtype(endian + NRRD_TYPES[fields["type"]])
    body = raw[header_end + 2:]
    if "data file" in fields or "datafile" in fields:
        name = fields.get("data file", fields.get("datafile"))
        with open(os.path.join(os.path.dirname(path), name), "rb") as file:
            body = file.read()
    if fields.get("encoding") in ("gzip", "gz"):
        body = gzip.decompress(body)
    data = numpy.frombuffer(body, dtype)
    directions = [d for d in fields.get("space directions", "").replace("none", "").split() if d]
    matrix = numpy.eye(4)
    spacing = None
    if directions:
        columns = [numpy.array([float(v) for v in d.strip("()").split(",")]) for d in directions]
        for axis, column in enumerate(columns):
            matrix[:len(column), axis] = column
        origin = [float(v) for v in fields.get("space origin", "(0,0,0)").strip("()").split(",")]
        matrix[:len(origin), 3] = origin
        spacing = tuple(float(numpy.linalg.norm(c)) for c in columns) + (1.0,) * (3 - len(columns))
    return [{"size": (w, h, s), "frames": 1, "spacing": spacing, "matrix": matrix, "data": volume(data, w, h, s, 1, channels)}]


MHD_TYPES = {"MET_UCHAR": "u1", "MET_CHAR": "i1", "MET_SHORT": "i2", "MET_USHORT": "u2", "MET_INT": "i4",
             "MET_UINT": "u4", "MET_FLOAT": "f4", "MET_DOUBLE": "f8"}


def read_metaimage(path):
    fields = {}
    with open(path, "r", encoding="latin-1") as file:
        for line in file:
            if "=" in line:
                key, value = line.split("=", 1)
                fields[key.strip()] = value.strip()
    dims = [int(v) for v in fields["DimSize"].split()]
    ndims = int(fields["NDims"])
    w, h, s, frames = (dims + [1, 1, 1])[:4]
    channels = int(fields.get("ElementNumberOfChannels", "1"))
    spacing = [float(v) for v in fields.get("ElementSpacing", "1 1 1").split()]
    spacing = tuple((spacing + [1.0, 1.0])[:3])
    with open(os.path.join(os.path.dirname(path), fields["ElementDataFile"]), "rb") as file:
        body = file.read()
    if fields.get("CompressedData", "False").lower() == "true":
        body = zlib.decompress(body)
    big = fields.get("BinaryDataByteOrderMSB", fields.get("ElementByteOrderMSB", "False")).lower() == "true"
    dtype = numpy.dtype((">" if big else "<") + MHD_TYPES[fields["ElementType"]])
    data = numpy.frombuffer(body, dtype)
    matrix = numpy.eye(4)
    directions = [float(v) for v in fields.get("TransformMatrix", "").split()]
    space = min(ndims, 3)
    if directions:
        rotation = numpy.array(directions[:space * space]).reshape(space, space).T
        matrix[:space, :space] = rotation * numpy.array(spacing[:space])
    offset = [float(v) for v in fields.get("Offset", "0 0 0").split()]
    matrix[:len(offset[:3]), 3] = offset[:3]
    return [{"size": (w, h, s), "frames": frames, "spacing": spacing, "matrix": matrix, "data": volume(data, w, h, s, frames, channels)}]


def read_hdf5(path):
    import h5py
    sets = []
    with h5py.File(path, "r") as file:
        for key in sorted(file["ITKImage"].keys(), key=int):
            group = file["ITKImage"][key]
            data = numpy.array(group["VoxelData"])
            dims = [int(v) for v in numpy.array(group["Dimension"])]
            spacing = [float(v) for v in numpy.array(group["Spacing"])]
            origin = [float(v) for v in numpy.array(group["Origin"])]
            directions = numpy.array(group["Directions"], dtype=float)
            w, h, s, frames = (dims + [1, 1, 1])[:4]
            space = min(len(dims), 3)
            matrix = numpy.eye(4)
            matrix[:space, :space] = directions[:space, :space] * numpy.array(spacing[:space])
            matrix[:space, 3] = origin[:space]
            channels = data.size // (w * h * s * frames)
            sets.append({"size": (w, h, s), "frames": frames, "spacing": tuple((spacing + [1.0, 1.0])[:3]), "matrix": matrix,
                         "data": volume(data, w, h, s, frames, channels)})
    return sets


def read_png(path):
    from PIL import Image
    image = Image.open(path)
    data = numpy.array(image)
    h, w = data.shape[:2]
    channels = 1 if data.ndim == 2 else data.shape[2]
    return [{"size": (w, h, 1), "frames": 1, "spacing": None, "matrix": None, "data": volume(data, w, h, 1, 1, channels)}]


OXF_TYPES = {5120: "<i1", 5121: "<u1", 5122: "<i2", 5123: "<u2", 5124: "<i4", 5125: "<u4", 5126: "<f4"}


def oxf_sections(data):
    if data[:8] != b"\x89OXF\r\n\x1a\n" or struct.unpack_from("<II", data, 8) != (1, 0):
        raise ValueError("not an OmbrelixFile of version 1")
    pos = 16
    while pos < len(data):
        tag = data[pos:pos + 4]
        size = struct.unpack_from("<Q", data, pos + 4)[0]
        payload = data[pos + 12:pos + 12 + size]
        if zlib.crc32(data[pos:pos + 12 + size]) != struct.unpack_from("<I", data, pos + 12 + size)[0]:
            raise ValueError("CRC mismatch in section %s" % tag)
        yield tag.decode(), payload
        pos += 16 + size


def oxf_string(payload, offset):
    length = struct.unpack_from("<I", payload, offset)[0]
    return payload[offset + 4:offset + 4 + length].decode("utf-8"), offset + 4 + length


def read_oxf(path):
    import zstandard
    with open(path, "rb") as file:
        raw = file.read()
    sets = []
    image = None
    for tag, payload in oxf_sections(raw):
        if tag == "ISET":
            name, offset = oxf_string(payload, 0)
            modality = struct.unpack_from("<i", payload, offset)[0]
            sets.append({"name": name, "modality": modality, "images": []})
        elif tag == "IMAG":
            kind, w, h, s, c = struct.unpack_from("<I4i", payload, 0)
            spacing = struct.unpack_from("<3d", payload, 20)
            shift, scale = struct.unpack_from("<2d", payload, 20 + 24 + 1)
            matrix = numpy.array(struct.unpack_from("<16d", payload, 20 + 24 + 1 + 16)).reshape(4, 4)
            mode, _, byte_size, _ = struct.unpack_from("<IIQI", payload, 20 + 24 + 1 + 16 + 128)
            image = {"type": numpy.dtype(OXF_TYPES[kind]), "w": w, "h": h, "s": s, "c": c, "spacing": spacing, "shift": shift, "scale": scale,
                     "matrix": matrix, "mode": mode, "raw": bytearray(), "bytes": byte_size}
            sets[-1]["images"].append(image)
        elif tag == "BLCK":
            chunk = payload if image["mode"] == 0 else zstandard.ZstdDecompressor().decompress(payload)
            if image["mode"] == 65 and image["type"].itemsize > 1:
                chunk = numpy.frombuffer(chunk, "u1").reshape(image["type"].itemsize, -1).T.tobytes()
            image["raw"] += chunk
    result = []
    for entry in sets:
        first = entry["images"][0]
        data = numpy.stack([numpy.frombuffer(bytes(i["raw"]), i["type"]).reshape(i["s"], i["h"], i["w"], i["c"])
                            for i in entry["images"]])
        result.append({"size": (first["w"], first["h"], first["s"]), "frames": len(entry["images"]),
                       "spacing": tuple(first["spacing"]), "matrix": first["matrix"], "data": data,
                       "name": entry["name"], "modality": entry["modality"], "shift": first["shift"], "scale": first["scale"]})
    return result


def read_any(path):
    if path.endswith(".nii") or path.endswith(".nii.gz"):
        return read_nifti(path)
    if path.endswith(".nrrd"):
        return read_nrrd(path)
    if path.endswith(".mhd") or path.endswith(".mha"):
        return read_metaimage(path)
    if path.endswith(".h5"):
        return read_hdf5(path)
    if path.endswith(".png"):
        return read_png(path)
    if path.endswith(".oxf"):
        return read_oxf(path)
    raise ValueError("unknown file kind: " + path)


# --- checks ---

def close(a, b, tolerance=1e-4):
    return numpy.allclose(numpy.asarray(a, dtype=float), numpy.asarray(b, dtype=float), atol=tolerance)


def check_image(where, image, expected, resampled_to=None):
    size, spacing = expected["size"], expected["spacing"]
    if resampled_to:
        # The same extent on the new voxels, give or take a voxel per axis.
        wanted = [max(1, round(size[a] * spacing[a] / resampled_to[a])) if size[a] > 1 else 1 for a in range(3)]
        if any(abs(image["size"][a] - wanted[a]) > 1 for a in range(3)):
            fault("%s: resampled size %s, expected about %s" % (where, image["size"], wanted))
        size, spacing = image["size"], resampled_to
    elif tuple(image["size"]) != tuple(size):
        fault("%s: size %s, expected %s" % (where, image["size"], size))
    if image["spacing"] is not None:
        axes = [a for a in range(3) if size[a] > 1]
        if not close([image["spacing"][a] for a in axes], [spacing[a] for a in axes]):
            fault("%s: spacing %s, expected %s" % (where, image["spacing"], spacing))


def check_label_map(where, label, image, values):
    if tuple(label["size"]) != tuple(image["size"]) or label["frames"] != image["frames"]:
        fault("%s: label size %s x %d differs from image %s x %d" % (where, label["size"], label["frames"], image["size"], image["frames"]))
    if label["matrix"] is not None and image["matrix"] is not None and not close(label["matrix"], image["matrix"]):
        fault("%s: label geometry\n%s\ndiffers from image\n%s" % (where, label["matrix"], image["matrix"]))
    found = set(int(v) for v in numpy.unique(label["data"]))
    if not found <= set(values):
        fault("%s: label values %s outside the encoding %s" % (where, sorted(found), sorted(values)))
    if found == {0}:
        fault("%s: label map holds no label" % where)


def check_row(folder, expect, row):
    image_path, label_path, identifier = row["#dataPath"], row["labelPath"], row["identifier"]
    where = "%s (%s)" % (identifier, image_path)
    dataset = expect["datasets"].get(identifier)
    if dataset is None:
        fault("%s: unknown dataset" % where)
        return
    images = None
    if expect.get("labelsOnly"):
        if image_path != "/":
            fault("%s: an image path in a labels-only export" % where)
    else:
        images = read_any(os.path.join(folder, image_path))
        check_image(where, images[0], dataset, expect.get("resampledTo"))
    kind = expect["labels"]
    if label_path == "/":
        if kind != "none" and dataset.get("labelled", True):
            fault("%s: no labels for a labelled dataset" % where)
        return
    full = os.path.join(folder, label_path)
    if kind == "json":
        with open(full, encoding="utf-8") as file:
            annotations = json.load(file)
        if not annotations.get("annotations"):
            fault("%s: annotation file without annotations" % where)
        for entry in annotations.get("annotations", []):
            if entry["type"]["name"] not in annotations.get("mapping", {}):
                fault("%s: annotation of an unmapped type" % where)
        return
    if label_path == image_path:
        if len(images) != 2:
            fault("%s: a single file should hold image and labels, holds %d sets" % (where, len(images)))
            return
        label = images[1]
    else:
        label = read_any(full)[0]
    if kind == "tag":
        if tuple(label["size"]) != (1, 1, 1):
            fault("%s: tag label of size %s" % (where, label["size"]))
        if int(label["data"].flat[0]) not in expect["values"]:
            fault("%s: tag label %d outside the encoding" % (where, int(label["data"].flat[0])))
        return
    reference = images[0] if images else dict(label, size=tuple(dataset["size"]))
    check_label_map(where, label, reference, expect["values"])


def read_list(path):
    with open(path, encoding="utf-8") as file:
        lines = file.read().split("\n")
    if lines[-1] != "":
        fault("%s: does not end with a line break" % path)
    lines = [line for line in lines if line]
    if not lines:
        return [], []
    header = lines[0]
    if not header.endswith("\t"):
        fault("%s: header fields are not each followed by a tab" % path)
    names = header.split("\t")[:-1]
    rows = []
    for line in lines[1:]:
        fields = line.split("\t")
        if fields[-1] != "" or len(fields) - 1 != len(names):
            fault("%s: row has %d fields for %d columns" % (path, len(fields) - 1, len(names)))
            continue
        rows.append(dict(zip(names, fields[:-1])))
    return names, rows


def main():
    folder = sys.argv[1]
    expect = json.load(sys.stdin)
    count = 0
    for name in expect["lists"]:
        names, rows = read_list(os.path.join(folder, name))
        wanted = ["#dataPath", "labelPath", "identifier", "originalDataPath"] + expect["tags"]
        if rows and names[:len(wanted)] != wanted:
            fault("%s: columns %s, expected %s first" % (name, names, wanted))
        for row in rows:
            try:
                check_row(folder, expect, row)
            except Exception as error:  # a file that cannot be read is a fault of the export
                fault("%s: %s: %r" % (name, row.get("#dataPath"), error))
        count += len(rows)
    if count != expect["rows"]:
        fault("%d rows, expected %d" % (count, expect["rows"]))
    if FAULTS:
        print("\n".join(FAULTS))
        sys.exit(1)
    print("OK %d" % count)


if __name__ == "__main__":
    main()
