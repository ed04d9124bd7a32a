"""Shared fixtures of the server tests: one server per test class, logged-in clients, small builders."""

import json
import os
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from testing import Client, LabelsServer  # noqa: E402

USERS = [("alice", "secret-a"), ("bob", "secret-b"), ("carol", "secret-c")]


def png(width=2, height=2):
    """A valid PNG of grey pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"\x80" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def project_body(name="Liver study", **overrides):
    body = {"name": name, "revision": 0,
            "layers": [{"id": -1, "name": "Segmentation", "type": 0,
                        "dadoru": [{"name": "Liver", "color": "#ff0000", "value": 1},
                                   {"name": "Tumour", "color": "#00ff00", "value": 2}]},
                       {"id": -1, "name": "Landmarks", "type": 3,
                        "dadoru": [{"name": "Tip", "color": "#0000ff", "geometry": 0},
                                   {"name": "Box", "color": "#ffff00", "geometry": 1}]}],
            "tags": [{"id": -1, "type_": 0, "name": "reviewed", "color": "#123456", "readonly": False},
                     {"id": -1, "type_": 1, "name": "score", "color": "#123456"},
                     {"id": -1, "type_": 2, "name": "quality", "color": "#654321", "values": ["good", "bad"]}]}
    body.update(overrides)
    return body


def metajson(name="case 1", frames=1, tags=None, grouping=None):
    return json.dumps({"name": name, "tags": tags or [],
                       "meta_data": {"dimensions": {"width": 4, "height": 4, "slices": 2, "channels": 1},
                                     "spacing": {"x": 1.0, "y": 1.0, "z": 2.5}, "modality": "CT",
                                     "image_number": frames, "byte_size": 32, "pixel_type": 5121, "shift": 0.0,
                                     "scale": 1.0, "grouping": grouping or []}}, indent=4)


def upload_parts(name="case 1", data=b"OXF-bytes", file_name="file.oxf", loader="IO.OmbrelixFileIo", frames=1,
                 tags=None, grouping=None):
    return [("metajson", metajson(name, frames, tags, grouping), None, "application/json"),
            ("file", data, file_name, "application/octet-stream"),
            ("data_source_loader", loader, None, "text/plain"),
            ("data_source_loader_options", "{}", None, "text/plain"),
            ("data_source_image_index", "0", None, "text/plain"),
            ("thumbnail", png(), "file.png", "application/octet-stream")]


class ServerTestCase(unittest.TestCase):
    """Starts one server for the class; alice, bob and carol exist, alice is logged in as self.alice."""

    server_args = ()
    test_mode = True

    @classmethod
    def setUpClass(cls):
        cls.server = LabelsServer(users=USERS, test_mode=cls.test_mode, extra_args=cls.server_args).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.alice = self.client("alice")

    def client(self, name=None):
        client = Client(self.server.url, cafile=self.server.cafile)
        if name:
            client.login(name, dict(USERS)[name])
        return client

    def assertStatus(self, reply, status):
        self.assertEqual(reply.status, status, reply)
        return reply

    def create_project(self, client=None, **overrides):
        reply = self.assertStatus((client or self.alice).post("/api/v1/projects/", project_body(**overrides)), 201)
        return reply.json()

    def project_url(self, project):
        return "/api/v1/projects/{}".format(project["id"])

    def upload(self, project, client=None, **kwargs):
        reply = (client or self.alice).send_multipart("POST", self.project_url(project) + "/datasets",
                                                     upload_parts(**kwargs))
        return self.assertStatus(reply, 201).json()

    def grant(self, project, user, **rights):
        self.assertStatus(self.alice.put(self.project_url(project) + "/permissions/" + user, rights), 200)

    def events(self, project, after=0, client=None):
        reply = (client or self.alice).get(self.project_url(project) + "/events?blocking=false&timepoint={}".format(after))
        return self.assertStatus(reply, 200).json()

    def latest(self, project):
        return int(self.alice.get(self.project_url(project) + "/latest_event_timestamp").text)

    def wait_for(self, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(0.1)
        self.fail("condition not reached in {} s".format(timeout))
