import json
import os
import tempfile
import unittest

from helpers import USERS, ServerTestCase
from testing import Client, LabelsServer


class RestartKeepsData(ServerTestCase):
    def test_projects_datasets_layers_events_and_tokens_survive_a_restart(self):
        project = self.create_project()
        dataset = self.upload(project, data=b"image bytes")
        url = "{}/datasets/{}".format(self.project_url(project), dataset["id"])
        self.assertStatus(self.alice.put(url + "/lock/KeepMe00000001"), 200)
        layer = project["layers"][0]["id"]
        self.assertStatus(self.alice.send_multipart("POST", "{}/layers/{}".format(url, layer), [
            ("file", b"labels", "bob.oxf"), ("is_empty", "false"), ("lock_token", "KeepMe00000001"),
            ("project_revision", "0")]), 201)
        events_before = self.events(project)
        dataset_before = self.alice.get(url).json()

        self.server.restart()
        client = Client(self.server.url)
        client.token = self.alice.token  # the signing key is kept in the data folder
        self.assertEqual(client.get(self.project_url(project)).json(), project)
        self.assertEqual(client.get(url).json(), dataset_before)
        self.assertEqual(client.get(url + "/download").body, b"image bytes")
        self.assertEqual(client.get("{}/layers/{}/download".format(url, layer)).body, b"labels")
        self.assertEqual(client.get(self.project_url(project) + "/events?timepoint=0").json(), events_before)
        self.assertEqual(client.get(self.project_url(project) + "/locks").json()[0]["dataset"], dataset["id"])
        self.assertStatus(self.client("bob").put(url + "/lock/Other000000001"), 403)


class UsersAcrossRestarts(unittest.TestCase):
    def test_users_persist_and_a_users_file_sets_passwords(self):
        with tempfile.TemporaryDirectory() as folder:
            data = os.path.join(folder, "data")
            with LabelsServer(data=data, users=USERS[:1]) as server:
                Client(server.url).login("alice", "secret-a")
            users_file = os.path.join(folder, "users.json")
            with open(users_file, "w") as f:
                json.dump({"users": [{"name": "alice", "password": "changed", "display_name": "Alice A."},
                                     {"name": "dave", "password": "secret-d"}]}, f)
            with LabelsServer(data=data, users=[], extra_args=["--users", users_file]) as server:
                client = Client(server.url)
                self.assertEqual(client.post_form("/api/v1/token", {"grant_type": "password", "username": "alice",
                                                                    "password": "secret-a"}).status, 400)
                client.login("alice", "changed")
                names = {u["name"]: u["display_name"] for u in client.get("/api/v1/users").json()}
                self.assertEqual(names, {"alice": "Alice A.", "dave": "dave"})
            with LabelsServer(data=data, users=[]) as server:
                Client(server.url).login("dave", "secret-d")
            with open(os.path.join(data, "labels.sqlite3"), "rb") as f:
                self.assertNotIn(b"secret-d", f.read())

    def test_bad_user_options_stop_the_start(self):
        with tempfile.TemporaryDirectory() as folder:
            for users, extra in [([("bad name", "x")], []), ([("eve", "")], []),
                                 ([], ["--users", os.path.join(folder, "missing.json")])]:
                with self.subTest(users=users, extra=extra):
                    server = LabelsServer(data=os.path.join(folder, "data"), users=users, extra_args=extra,
                                          start_timeout=10)
                    with self.assertRaises(RuntimeError):
                        server.start()


if __name__ == "__main__":
    unittest.main()
