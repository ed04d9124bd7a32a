import os
import struct
import unittest

from helpers import ServerTestCase, metajson, png, upload_parts


def dicom_file(sop_class="1.2.840.10008.5.1.4.1.1.2", sop_instance="1.2.3.4.5", series="1.2.3.9"):
    """A minimal DICOM Part 10 file in explicit VR little endian."""
    def element(group, number, vr, value):
        value = value.encode("ascii")
        if len(value) % 2:
            value += b"\x00"
        return struct.pack("<HH", group, number) + vr + struct.pack("<H", len(value)) + value
    syntax = element(0x0002, 0x0010, b"UI", "1.2.840.10008.1.2.1")
    body = (element(0x0008, 0x0016, b"UI", sop_class) + element(0x0008, 0x0018, b"UI", sop_instance) +
            element(0x0008, 0x0060, b"CS", "CT") + element(0x0020, 0x000E, b"UI", series))
    return b"\x00" * 128 + b"DICM" + syntax + body


class DatasetUploadAndDownload(ServerTestCase):
    def test_multipart_upload_gives_a_record_the_client_can_read(self):
        project = self.create_project()
        quality = project["tags"][2]
        record = self.upload(project, name="liver 01", data=b"\x00\x01OXF" * 1000,
                             tags=[{"id": str(quality["id"]), "value": "bad"}],
                             grouping=["P1|||Patient One", "S1|||Study", "1.2.3|||Series"])
        self.assertIsInstance(record["id"], int)
        self.assertEqual(record["name"], "liver 01")
        self.assertEqual(record["comments"], "")
        self.assertFalse(record["readonly"])
        self.assertRegex(record["import_time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assertEqual(record["annotated_layers"], [])
        self.assertEqual([(t["id"], t["value"]) for t in record["tags"]],
                         [(project["tags"][0]["id"], False), (project["tags"][1]["id"], 0.0), (quality["id"], "bad")])
        source = record["data_source"]
        self.assertEqual((source["external_storage_id"], source["path"], source["loader"], source["image_index"]),
                         (-1, "", "IO.OmbrelixFileIo", 0))
        self.assertTrue(source["hash"].isdigit())
        self.assertEqual(record["meta_data"]["dimensions"]["slices"], 2)
        self.assertEqual(record["meta_data"]["series_instance_uid"], "1.2.3")
        self.assertEqual(self.alice.get(self.project_url(project) + "/datasets").json(), [record])

        base = "{}/datasets/{}".format(self.project_url(project), record["id"])
        download = self.assertStatus(self.alice.get(base + "/download"), 200)
        self.assertEqual(download.body, b"\x00\x01OXF" * 1000)
        self.assertIn("file.oxf", download.headers["Content-Disposition"])
        self.assertEqual(self.alice.get(base + "/thumbnail").body, png())
        event = self.events(project)[-1]
        self.assertEqual((event["type"], event["data"]["id"]), ("2", record["id"]))

    def test_file_names_and_identifiers_never_reach_the_file_system(self):
        project = self.create_project()
        record = self.upload(project, file_name="../../etc/passwd", data=b"abc")
        reply = self.alice.get("{}/datasets/{}/download".format(self.project_url(project), record["id"]))
        self.assertEqual(reply.body, b"abc")
        self.assertIn("passwd", reply.headers["Content-Disposition"])
        self.assertNotIn("/", reply.headers["Content-Disposition"])
        stored = os.listdir(os.path.join(self.server.data, "blobs"))
        self.assertTrue(all(len(name) == 32 for name in stored), stored)
        for path in ("/datasets/abc", "/datasets/-1", "/datasets/99999999999", "/datasets/1.5/download"):
            with self.subTest(path):
                self.assertStatus(self.alice.get(self.project_url(project) + path), 404)

    def test_invalid_uploads_are_refused_and_leave_nothing_behind(self):
        project = self.create_project()
        before = set(os.listdir(os.path.join(self.server.data, "blobs")))
        parts = upload_parts()
        cases = {
            "no metajson": ([p for p in parts if p[0] != "metajson"], "metajson"),
            "metajson not json": ([("metajson", "{")] + parts[1:], "metajson"),
            "metajson with NaN": ([("metajson", '{"name": "x", "meta_data": {"shift": NaN}}')] + parts[1:],
                                  "metajson"),
            "empty name": ([("metajson", metajson(name=""))] + parts[1:], "name"),
            "unknown loader": (parts[:2] + [("data_source_loader", "IO.Nope")] + parts[3:], "data_source_loader"),
            "options not object": (parts[:3] + [("data_source_loader_options", "[1]")] + parts[4:],
                                   "data_source_loader_options"),
            "negative index": (parts[:4] + [("data_source_image_index", "-1")] + parts[5:], "data_source_image_index"),
            "thumbnail not image": (parts[:5] + [("thumbnail", b"<html>", "file.png")], "thumbnail"),
            "unknown tag": ([("metajson", metajson(tags=[{"id": 99999, "value": True}]))] + parts[1:], "id"),
            "wrong tag type": ([("metajson", metajson(tags=[{"id": project["tags"][0]["id"], "value": 1}]))] +
                               parts[1:], "value"),
            "no file and no path": ([p for p in parts if p[0] != "file"], "file"),
        }
        for case, (case_parts, field) in cases.items():
            with self.subTest(case):
                reply = self.assertStatus(self.alice.send_multipart("POST", self.project_url(project) + "/datasets",
                                                                    case_parts), 422)
                self.assertEqual(reply.json()["detail"][0]["loc"][-1], field)
        self.assertEqual(set(os.listdir(os.path.join(self.server.data, "blobs"))), before)
        self.assertEqual(self.alice.get(self.project_url(project) + "/datasets").json(), [])

    def test_dicom_uploads_list_their_instance_uids_and_filter_by_series(self):
        project = self.create_project()
        dicom = self.upload(project, data=dicom_file(), file_name="slice.dcm", loader="DICOM.DicomIOAlgorithmFile")
        other = self.upload(project, grouping=["p|||P", "s|||S", "4.5.6|||Series"])
        base = self.project_url(project) + "/datasets"
        self.assertEqual(self.alice.get("{}/{}/uids".format(base, dicom["id"])).json(),
                         {"instance_uids": [{"sop_class_uid": "1.2.840.10008.5.1.4.1.1.2",
                                             "sop_instance_uid": "1.2.3.4.5"}]})
        self.assertEqual(self.alice.get("{}/{}/uids".format(base, other["id"])).json(), {"instance_uids": []})
        self.assertEqual([d["id"] for d in self.alice.get(base + "?seriesInstanceUID=1.2.3.9").json()], [dicom["id"]])
        self.assertEqual([d["id"] for d in self.alice.get(base + "?seriesInstanceUID=4.5.6").json()], [other["id"]])

    def test_external_storage_path_instead_of_a_file(self):
        project = self.create_project(external_data_storage=[{"id": 3, "type": "DICOMWEB",
                                                              "url": "https://pacs.example/dicom-web"}])
        parts = [p for p in upload_parts(loader="DICOMWEB.Loader") if p[0] != "file"] + \
            [("dataSourcePath", "studies/1.2/series/3.4")]
        record = self.assertStatus(self.alice.send_multipart("POST", self.project_url(project) + "/datasets",
                                                             parts), 201).json()
        source = record["data_source"]
        self.assertEqual((source["external_storage_id"], source["path"], source["loader"]),
                         (3, "studies/1.2/series/3.4", "DICOMWEB.Loader"))
        bad_loader = [p if p[0] != "data_source_loader" else (p[0], "no loader!") for p in parts]
        self.assertStatus(self.alice.send_multipart("POST", self.project_url(project) + "/datasets", bad_loader), 422)
        self.assertStatus(self.alice.get("{}/datasets/{}/download".format(self.project_url(project), record["id"])),
                          404)
        without_storage = self.create_project()
        self.assertStatus(self.alice.send_multipart("POST", self.project_url(without_storage) + "/datasets", parts),
                          422)


class DatasetChanges(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.project = self.create_project()
        self.dataset = self.upload(self.project)
        self.url = "{}/datasets/{}".format(self.project_url(self.project), self.dataset["id"])

    def test_single_field_updates_are_stored_and_announced(self):
        tags = self.project["tags"]
        changes = [({"name": "renamed"}, lambda r: r["name"] == "renamed"),
                   ({"comments": "check slice 4"}, lambda r: r["comments"] == "check slice 4"),
                   ({"readonly": True}, lambda r: r["readonly"] is True),
                   ({"tags": [{"id": str(tags[1]["id"]), "name": "score", "value": 0.5}]},
                    lambda r: r["tags"][1]["value"] == 0.5),
                   ({"meta_data": {"grouping": ["a", "b", "c"]}}, lambda r: r["meta_data"]["grouping"] == ["a", "b", "c"]),
                   ({"meta_data": {"viewer": {"window_2d": 400, "level_2d": 40, "window_3d": 1, "level_3d": 2,
                                              "windowing_presets": [{"name": "Bone", "window": 2000, "level": 500}]}}},
                    lambda r: r["meta_data"]["viewer"]["window_2d"] == 400 and r["meta_data"]["spacing"]["z"] == 2.5)]
        for body, check in changes:
            with self.subTest(body):
                latest = self.latest(self.project)
                self.assertStatus(self.alice.put(self.url, body), 200)
                record = self.alice.get(self.url).json()
                self.assertTrue(check(record), record)
                event = self.events(self.project, latest)
                self.assertEqual([(e["type"], e["data"]) for e in event], [("3", record)])

    def test_invalid_updates_change_nothing(self):
        tags = self.project["tags"]
        for body in [{"name": ""}, {"readonly": "yes"}, {"id": 5}, {"tags": [{"id": tags[2]["id"], "value": "ugly"}]},
                     {"meta_data": {"grouping": [1]}}, {"meta_data": {"viewer": {"window_2d": "wide"}}}, [1]]:
            with self.subTest(body):
                self.assertStatus(self.alice.put(self.url, body), 422)
        self.assertEqual(self.alice.get(self.url).json(), self.dataset)

    def test_rights_decide_which_fields_a_user_may_change(self):
        self.grant(self.project, "bob", can_annotate=True)
        bob = self.client("bob")
        self.assertStatus(bob.put(self.url, {"comments": "bob was here"}), 200)
        self.assertStatus(bob.put(self.url, {"meta_data": {"viewer": {"window_2d": 1}}}), 200)
        self.assertStatus(bob.put(self.url, {"name": "bob's"}), 403)
        self.assertStatus(bob.put(self.url, {"readonly": True}), 403)
        self.assertStatus(bob.put(self.url, {"meta_data": {"grouping": []}}), 403)
        self.assertStatus(bob.delete(self.url), 403)
        refused = bob.put(self.url, {"name": "bob's"})
        self.assertIn("needs the right can_edit_data", str(refused.json()))
        self.grant(self.project, "carol")
        refused = self.client("carol").put(self.url, {"comments": "x"})
        self.assertStatus(refused, 403)
        self.assertIn("needs the right can_annotate or can_edit_data", str(refused.json()))

    def test_read_only_tags_cannot_be_changed(self):
        body = {"name": self.project["name"], "revision": 0, "layers": self.project["layers"],
                "tags": [dict(self.project["tags"][0], readonly=True)] + self.project["tags"][1:]}
        self.assertStatus(self.alice.put(self.project_url(self.project), body), 200)
        reply = self.alice.put(self.url, {"tags": [{"id": self.project["tags"][0]["id"], "value": True}]})
        self.assertStatus(reply, 422)

    def test_thumbnail_replacement(self):
        latest = self.latest(self.project)
        self.assertStatus(self.alice.send_multipart("PUT", self.url + "/thumbnail", [
            ("file", png(4, 4), "thumbnail.png", "application/octet-stream")]), 204)
        self.assertEqual(self.alice.get(self.url + "/thumbnail").body, png(4, 4))
        self.assertEqual([(e["type"], e["data"]) for e in self.events(self.project, latest)],
                         [("5", self.dataset["id"])])
        self.assertStatus(self.alice.send_multipart("PUT", self.url + "/thumbnail", [("file", b"GIF89a", "x.png")]),
                          422)

    def test_delete_removes_the_dataset_and_its_files(self):
        blobs = os.path.join(self.server.data, "blobs")
        before = len(os.listdir(blobs))
        latest = self.latest(self.project)
        self.assertStatus(self.alice.delete(self.url), 204)
        self.assertStatus(self.alice.get(self.url), 404)
        self.assertEqual(len(os.listdir(blobs)), before - 2)
        self.assertEqual([(e["type"], e["data"]) for e in self.events(self.project, latest)],
                         [("4", self.dataset["id"])])
        self.assertStatus(self.alice.delete(self.url), 404)

    def test_a_dataset_locked_by_someone_else_is_not_deleted(self):
        self.grant(self.project, "bob", can_annotate=True)
        self.assertStatus(self.client("bob").put(self.url + "/lock/BobsToken12345"), 200)
        self.assertStatus(self.alice.delete(self.url), 409)
        self.assertStatus(self.alice.get(self.url), 200)


if __name__ == "__main__":
    unittest.main()
