import http.client
import io
import json
import sqlite3
import unittest
import urllib.parse

from werkzeug.exceptions import RequestEntityTooLarge

from helpers import USERS, ServerTestCase, metajson, project_body, upload_parts
from labelserver.access import CappedInput
from testing import Client, LabelsServer


def strict_json(reply):
    """The answer as the client's parser reads it: NaN and Infinity are not JSON."""
    def refuse(name):
        raise ValueError(name + " in an answer")
    return json.loads(reply.body.decode("utf-8"), parse_constant=refuse)


def with_raw(document, placeholder, raw):
    """document as JSON text with the string placeholder replaced by raw JSON text that Python cannot write."""
    return json.dumps(document).replace('"' + placeholder + '"', raw)


TOO_LARGE = "1e400"
HUGE_INTEGER = "1" + "0" * 400
LONE_SURROGATE = '"\\ud800 scan"'


class NumbersAndText(ServerTestCase):
    """Every number must fit a finite double and every text must be Unicode, or the client cannot read what the
    server gives back (and SQLite cannot store a lone surrogate)."""

    def setUp(self):
        super().setUp()
        self.project = self.create_project()
        self.dataset = self.upload(self.project)
        self.dataset_url = "{}/datasets/{}".format(self.project_url(self.project), self.dataset["id"])

    def send_raw(self, method, path, text):
        return self.alice.request(method, path, text.encode("utf-8"), content_type="application/json")

    def upload_with(self, field, text):
        parts = [part if part[0] != field else (field, text, None, "text/plain") for part in upload_parts()]
        return self.alice.send_multipart("POST", self.project_url(self.project) + "/datasets", parts)

    def test_non_finite_numbers_and_invalid_text_are_refused_and_nothing_changes(self):
        meta = json.loads(metajson())
        layer = "{}/layers/{}".format(self.dataset_url, self.project["layers"][0]["id"])
        cases = []
        for raw in (TOO_LARGE, "-" + TOO_LARGE, HUGE_INTEGER):
            cases += [
                ("project meta_data " + raw, lambda raw=raw: self.send_raw(
                    "POST", "/api/v1/projects/", with_raw(project_body(meta_data={"w": "X"}), "X", raw))),
                ("project metadata " + raw, lambda raw=raw: self.send_raw(
                    "PUT", self.project_url(self.project) + "/meta_data", with_raw({"window": ["X"]}, "X", raw))),
                ("dataset meta_data " + raw, lambda raw=raw: self.send_raw(
                    "PUT", self.dataset_url, with_raw({"meta_data": {"zoom": "X"}}, "X", raw))),
                ("upload meta_data " + raw, lambda raw=raw: self.upload_with(
                    "metajson", with_raw(dict(meta, meta_data=dict(meta["meta_data"], extra="X")), "X", raw))),
                ("loader options " + raw, lambda raw=raw: self.upload_with(
                    "data_source_loader_options", with_raw({"scale": "X"}, "X", raw))),
            ]
        cases += [
            ("project name", lambda: self.send_raw("POST", "/api/v1/projects/",
                                                   with_raw(project_body(name="X"), "X", LONE_SURROGATE))),
            ("metadata key", lambda: self.send_raw("PUT", self.project_url(self.project) + "/meta_data",
                                                   '{"\\udc00": 1}')),
            ("dataset name", lambda: self.send_raw("PUT", self.dataset_url, with_raw({"name": "X"}, "X",
                                                                                    LONE_SURROGATE))),
            ("upload name", lambda: self.upload_with("metajson", with_raw(dict(meta, name="X"), "X",
                                                                           LONE_SURROGATE))),
            ("label-map name", lambda: self.send_raw("PUT", layer + "?version=1",
                                                     with_raw({"name": "X"}, "X", LONE_SURROGATE))),
            ("not UTF-8", lambda: self.alice.request("PUT", self.dataset_url, b'{"name": "\xff"}',
                                                     content_type="application/json")),
        ]
        before = [self.alice.get(path).body for path in ("/api/v1/projects/", self.project_url(self.project),
                                                         self.project_url(self.project) + "/datasets")]
        for name, send in cases:
            with self.subTest(name):
                self.assertStatus(send(), 422)
        after = [self.alice.get(path).body for path in ("/api/v1/projects/", self.project_url(self.project),
                                                        self.project_url(self.project) + "/datasets")]
        self.assertEqual(after, before)
        for event in strict_json(self.alice.get(self.project_url(self.project) + "/events?timepoint=0")):
            self.assertIn(event["type"], ("1", "2"))

    def test_large_finite_numbers_and_any_unicode_are_kept(self):
        meta = {"w": 1.7e308, "n": -2 ** 63, "text": "Zoë \U0001F9E0 \u6f22"}
        self.assertStatus(self.alice.put(self.project_url(self.project) + "/meta_data", meta), 200)
        stored = strict_json(self.alice.get(self.project_url(self.project) + "/meta_data"))
        self.assertEqual({key: stored[key] for key in meta}, meta)


class StoredNonFiniteNumbers(unittest.TestCase):
    def test_numbers_stored_before_they_were_checked_are_answered_as_null(self):
        with LabelsServer(users=USERS[:1]) as server:
            client = Client(server.url)
            client.login(*USERS[0])
            project = client.post("/api/v1/projects/", project_body()).json()
            url = "/api/v1/projects/{}".format(project["id"])
            client.send_multipart("POST", url + "/datasets", upload_parts())
            server.stop()
            with sqlite3.connect(server.data + "/labels.sqlite3") as db:
                db.execute("UPDATE projects SET meta_data = '{\"w\": Infinity, \"c\": [NaN, 1.5]}'")
                db.execute("UPDATE datasets SET meta_data = '{\"zoom\": -Infinity}'")
            db.close()
            server.start()
            client = Client(server.url)
            client.login(*USERS[0])
            self.assertEqual(strict_json(client.get(url))["meta_data"], {"w": None, "c": [None, 1.5]})
            self.assertEqual(strict_json(client.get(url + "/datasets"))[0]["meta_data"], {"zoom": None})


def body_type(method, path):
    """The content type whose body the server would parse for the route."""
    if path.endswith("/token"):
        return "application/x-www-form-urlencoded"
    return "multipart/form-data; boundary=x" if method == "POST" and "/datasets" in path else "application/json"


class RightsBeforeBodies(ServerTestCase):
    """A request is answered from its headers when its token, its rights or its declared size refuse it: the server
    never waits for, reads or stores a large body it will not use (a small one is read and dropped, so that the
    client surely sees the answer)."""

    server_args = ("--max-upload-mb", "1")

    def answer_without_body(self, method, path, declared_length, user=None):
        """Sends only the headers of a request that announces declared_length bytes; the status, or None when the
        server waits for the body instead of answering."""
        address = urllib.parse.urlsplit(self.server.url)
        connection = http.client.HTTPConnection(address.hostname, address.port, timeout=3)
        try:
            connection.putrequest(method, path)
            connection.putheader("Content-Type", body_type(method, path))
            connection.putheader("Content-Length", str(declared_length))
            if user:
                connection.putheader("Authorization", "Bearer " + self.client(user).token)
            connection.endheaders()
            return connection.getresponse().status
        except TimeoutError:
            return None
        finally:
            connection.close()

    def test_token_rights_and_size_are_checked_before_the_body_is_read(self):
        project = self.create_project()
        self.grant(project, "carol", can_annotate=False)
        dataset = self.upload(project)
        p = self.project_url(project)
        d = "{}/datasets/{}".format(p, dataset["id"])
        layer = "{}/layers/{}".format(d, project["layers"][0]["id"])
        big, huge = 512 * 1024 ** 2, 2 * 1024 ** 2
        cases = [
            ("POST", "/api/v1/projects/", None, big, 401),
            ("POST", "/api/v1/projects/", "bob", big, 413),
            ("PUT", p, None, big, 401),
            ("PUT", p, "bob", big, 403),
            ("PUT", p, "carol", big, 403),
            ("PUT", p, "alice", big, 413),
            ("PUT", p + "/meta_data", "carol", big, 403),
            ("PUT", p + "/permissions/bob", "carol", big, 403),
            ("PUT", p + "/instructions", "bob", big, 403),
            ("PUT", p + "/instructions/files/a.png", "carol", big, 403),
            ("POST", p + "/datasets", None, big, 401),
            ("POST", p + "/datasets", "carol", big, 403),
            ("POST", p + "/datasets", "alice", huge, 413),
            ("PUT", d, "bob", big, 403),
            ("PUT", d + "/thumbnail", "carol", big, 403),
            ("POST", layer, None, big, 401),
            ("POST", layer, "carol", big, 403),
            ("POST", layer, "alice", huge, 413),
            ("PUT", layer + "?version=1", "carol", big, 403),
            ("POST", "/api/v1/token", None, big, 413),
            ("POST", "/test/faults", None, big, 413),
        ]
        for method, path, user, length, status in cases:
            with self.subTest(method=method, path=path, user=user, length=length):
                self.assertEqual(self.answer_without_body(method, path, length, user), status)

    def test_bodies_within_the_limits_are_served(self):
        project = self.create_project()
        self.upload(project, data=b"\x00" * (1024 ** 2 - 4096))
        meta = {"notes": "x" * (2 * 1024 ** 2)}
        self.assertStatus(self.alice.put(self.project_url(project) + "/meta_data", meta), 200)

    def test_a_refused_small_body_still_gets_its_answer(self):
        project = self.create_project()
        reply = self.client("bob").send_multipart("POST", self.project_url(project) + "/datasets",
                                                  upload_parts(data=b"\x01" * 200000))
        self.assertEqual((reply.status, reply.json()["detail"]), (403, "You do not have access to this project"))
        self.assertStatus(self.client().put(self.project_url(project), project_body()), 401)


class CappedChunkedInput(unittest.TestCase):
    def test_reading_up_to_the_cap_gives_the_body_and_past_it_answers_413(self):
        reads = {"read()": lambda s: s.read(), "read(3)": lambda s: b"".join(iter(lambda: s.read(3), b"")),
                 "readline()": lambda s: s.readline(), "read(20)": lambda s: s.read(20)}
        for name, read in reads.items():
            with self.subTest(name):
                self.assertEqual(read(CappedInput(io.BytesIO(b"123456789\n"), 10)), b"123456789\n")
                with self.assertRaises(RequestEntityTooLarge):
                    read(CappedInput(io.BytesIO(b"12345678901"), 10))


if __name__ == "__main__":
    unittest.main()
