"""The reader of docs/oxf-format.md for the tests: the frames of an .oxf file's first image set as numpy arrays
(slices, height, width, channels)."""
import struct
import zlib

import numpy
import zstandard

TYPES = {5120: "<i1", 5121: "<u1", 5122: "<i2", 5123: "<u2", 5124: "<i4", 5125: "<u4", 5126: "<f4"}


def sections(data):
    assert data[:8] == b"\x89OXF\r\n\x1a\n" and struct.unpack_from("<II", data, 8) == (1, 0)
    pos = 16
    while pos < len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<Q", data, pos + 4)[0]
        payload = data[pos + 12:pos + 12 + size]
        assert zlib.crc32(data[pos:pos + 12 + size]) == struct.unpack_from("<I", data, pos + 12 + size)[0]
        yield tag.decode(), payload
        pos += 16 + size


def image(record, blocks):
    kind, w, h, s, c = struct.unpack_from("<I4i", record, 0)
    mode, block_size, byte_size, count = struct.unpack_from("<IIQI", record, 20 + 24 + 1 + 16 + 128)
    dtype = numpy.dtype(TYPES[kind])
    raw = bytearray()
    for payload in blocks:
        chunk = payload if mode == 0 else zstandard.ZstdDecompressor().decompress(payload)
        if mode == 65 and dtype.itemsize > 1:
            chunk = numpy.frombuffer(chunk, "u1").reshape(dtype.itemsize, -1).T.tobytes()
        raw += chunk
    return numpy.frombuffer(bytes(raw), dtype).reshape(s, h, w, c)


def read_oxf(path):
    """The frames of the file's first image set."""
    with open(path, "rb") as f:
        data = f.read()
    frames, record, blocks = [], None, []
    for tag, payload in sections(data):
        if tag in ("IMAG", "ISET", "OEND") and record is not None:
            frames.append(image(record, blocks))
            record, blocks = None, []
        if tag == "ISET" and frames:
            break
        if tag == "IMAG":
            record = payload
        elif tag == "BLCK":
            blocks.append(payload)
    return frames
