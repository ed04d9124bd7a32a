"""Reads the few identifiers the server lists from an uploaded DICOM file (Part 10 form): SOP class and instance
UIDs and the series instance UID. Anything it cannot follow gives no identifiers rather than an error."""

import struct

SOP_CLASS_UID = (0x0008, 0x0016)
SOP_INSTANCE_UID = (0x0008, 0x0018)
SERIES_INSTANCE_UID = (0x0020, 0x000E)
_LONG_VRS = {b"OB", b"OD", b"OF", b"OL", b"OV", b"OW", b"SQ", b"SV", b"UC", b"UN", b"UR", b"UT", b"UV"}
_EXPLICIT_LITTLE = "1.2.840.10008.1.2.1"
_IMPLICIT_LITTLE = "1.2.840.10008.1.2"


def _elements(data, offset, explicit, end):
    while offset + 8 <= end:
        group, element = struct.unpack_from("<HH", data, offset)
        if explicit:
            vr = data[offset + 4:offset + 6]
            if vr in _LONG_VRS:
                if offset + 12 > end:
                    return
                length = struct.unpack_from("<I", data, offset + 8)[0]
                offset += 12
            else:
                length = struct.unpack_from("<H", data, offset + 6)[0]
                offset += 8
        else:
            length = struct.unpack_from("<I", data, offset + 4)[0]
            offset += 8
        if length == 0xFFFFFFFF or offset + length > end:
            return
        yield (group, element), data[offset:offset + length], offset + length
        offset += length


def _uid(value):
    return value.rstrip(b"\x00 ").decode("ascii", "replace")


def read_identifiers(path, limit=1 << 20):
    """(sop class UID, sop instance UID, series instance UID); empty texts when not found."""
    with open(path, "rb") as f:
        data = f.read(limit)
    if len(data) < 132 or data[128:132] != b"DICM":
        return "", "", ""
    found, syntax, offset = {}, "", 132
    for tag, value, following in _elements(data, offset, True, len(data)):
        if tag[0] != 0x0002:
            break
        offset = following
        if tag == (0x0002, 0x0010):
            syntax = _uid(value)
    if syntax not in (_EXPLICIT_LITTLE, _IMPLICIT_LITTLE):
        return "", "", ""
    for tag, value, _ in _elements(data, offset, syntax == _EXPLICIT_LITTLE, len(data)):
        if tag in (SOP_CLASS_UID, SOP_INSTANCE_UID, SERIES_INSTANCE_UID):
            found[tag] = _uid(value)
        if tag > SERIES_INSTANCE_UID:
            break
    return found.get(SOP_CLASS_UID, ""), found.get(SOP_INSTANCE_UID, ""), found.get(SERIES_INSTANCE_UID, "")
