import errno
import os
import stat
import tempfile
import unittest

from helpers import USERS, project_body, upload_parts
from labelserver.app import Services, create_app
from labelserver.auth import TokenService, UserSpec, load_signing_key, upsert_users
from labelserver.events import EventBus
from labelserver.faults import FaultInjector
from labelserver.settings import Settings
from labelserver.store import BlobStore, Database
from testing import Client, LabelsServer, encode_multipart


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class OwnerOnlyFiles(unittest.TestCase):
    def test_database_wal_blobs_and_key_are_owner_only_also_when_made_before(self):
        with tempfile.TemporaryDirectory() as folder:
            data = os.path.join(folder, "data")
            with LabelsServer(data=data, users=USERS[:1]) as server:
                client = Client(server.url)
                client.login(*USERS[0])
                project = client.post("/api/v1/projects/", project_body()).json()
                client.send_multipart("POST", "/api/v1/projects/{}/datasets".format(project["id"]), upload_parts())
                files = [os.path.join(data, name) for name in
                         ("labels.sqlite3", "labels.sqlite3-wal", "labels.sqlite3-shm", "signing.key")]
                blobs = [os.path.join(data, "blobs", name) for name in os.listdir(os.path.join(data, "blobs"))]
                self.assertEqual(len(blobs), 2)
                expected = {path: 0o600 for path in files + blobs}
                expected.update({data: 0o700, os.path.join(data, "blobs"): 0o700})
                self.assertEqual({path: mode(path) for path in expected}, expected)

                server.process.kill()  # keeps the -wal and -shm files
                server.stop()
                for path in expected:
                    os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
                server.start()
                self.assertEqual(Client(server.url).get("/api/v1/info").status, 200)
                del expected[data]  # a folder of the user's is left as it is
                self.assertEqual({path: mode(path) for path in expected}, expected)

    def test_passwords_are_read_from_standard_input_and_stay_out_of_the_process_list(self):
        with LabelsServer(users=USERS[:2]) as server:
            with open("/proc/{}/cmdline".format(server.process.pid), "rb") as f:
                command_line = f.read()
            self.assertNotIn(b"secret", command_line)
            self.assertIn(b"--users\0-\0", command_line)
            Client(server.url).login(*USERS[1])


class SigningKey(unittest.TestCase):
    def test_a_missing_or_cut_off_key_is_written_whole_and_a_whole_one_is_kept(self):
        whole = b"0123456789abcdef" * 4
        for stored in (None, b"", b"3f2a\n", whole):
            with self.subTest(stored=stored), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "signing.key")
                if stored is not None:
                    with open(path, "wb") as f:
                        f.write(stored)
                key = load_signing_key(folder)
                self.assertEqual(load_signing_key(folder), key)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), key)
                self.assertEqual((len(key), mode(path), os.listdir(folder)), (64, 0o600, ["signing.key"]))
                if stored == whole:
                    self.assertEqual(key, whole)


class Leftovers(unittest.TestCase):
    def test_part_files_and_unreferenced_blobs_are_removed_at_start(self):
        with LabelsServer(users=USERS[:1]) as server:
            client = Client(server.url)
            client.login(*USERS[0])
            project = client.post("/api/v1/projects/", project_body()).json()
            url = "/api/v1/projects/{}".format(project["id"])
            dataset = client.send_multipart("POST", url + "/datasets", upload_parts(data=b"image")).json()
            client.put(url + "/instructions/files/a.png", b"\x89PNG picture", content_type="image/png")
            folder = os.path.join(server.data, "blobs")
            kept = set(os.listdir(folder))
            server.process.kill()
            server.process.wait()

            planted = ["0" * 32, "a" * 32 + ".part", "b" * 32 + ".1x2y3z.part"]
            for name in planted + ["notes.txt"]:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(b"left over")
            server.start()
            token, client = client.token, Client(server.url)
            client.token = token
            self.assertEqual(set(os.listdir(folder)), kept | {"notes.txt"})
            self.assertEqual(client.get("{}/datasets/{}/download".format(url, dataset["id"])).body, b"image")
            self.assertEqual(client.get(url + "/instructions/files/a.png").body, b"\x89PNG picture")


class FailingSecondWrite(BlobStore):
    """A disk that fills up after the first stored file."""

    def __init__(self, folder):
        super().__init__(folder)
        self.writes = 0

    def put(self, content):
        self.writes += 1
        if self.writes > 1:
            raise OSError(errno.ENOSPC, "No space left on device")
        return super().put(content)


class PartialUploads(unittest.TestCase):
    def test_a_failed_second_write_leaves_neither_file_nor_record(self):
        with tempfile.TemporaryDirectory() as folder:
            db = Database(os.path.join(folder, "labels.sqlite3"))
            upsert_users(db, [UserSpec(*USERS[0])])
            settings = Settings()
            blobs = FailingSecondWrite(os.path.join(folder, "blobs"))
            app = create_app(Services(db, blobs, EventBus(), TokenService(db, b"k" * 32, settings), settings,
                                      FaultInjector()))
            client = app.test_client()
            token = client.post("/api/v1/token", data={"grant_type": "password", "username": USERS[0][0],
                                                      "password": USERS[0][1]}).json["access_token"]
            headers = {"Authorization": "Bearer " + token}
            project = client.post("/api/v1/projects/", json=project_body(), headers=headers).json
            url = "/api/v1/projects/{}/datasets".format(project["id"])
            body, content_type = encode_multipart(upload_parts())
            reply = client.post(url, data=body, content_type=content_type, headers=headers)
            self.assertEqual(reply.status_code, 500)
            self.assertEqual((blobs.writes, os.listdir(os.path.join(folder, "blobs"))), (2, []))
            self.assertEqual(client.get(url, headers=headers).json, [])
            db.close()


if __name__ == "__main__":
    unittest.main()
