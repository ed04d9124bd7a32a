import json
import unittest

from helpers import ServerTestCase, png, project_body

TOKEN = "LayerToken0001"


class LayerData(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.project = self.create_project()
        self.segmentation, self.landmarks = self.project["layers"]
        self.dataset = self.upload(self.project, frames=2)
        self.url = "{}/datasets/{}".format(self.project_url(self.project), self.dataset["id"])
        self.seg_url = "{}/layers/{}".format(self.url, self.segmentation["id"])
        self.marks_url = "{}/layers/{}".format(self.url, self.landmarks["id"])

    def save_labelmap(self, data=b"labels", is_empty="false", token=TOKEN, revision="0", client=None):
        parts = [("file", data, "bob.oxf", "application/octet-stream"),
                 ("thumbnail", png(), "bob.png", "application/octet-stream"),
                 ("is_empty", is_empty), ("lock_token", token), ("project_revision", revision)]
        return (client or self.alice).send_multipart("POST", self.seg_url, parts)

    def save_annotations(self, annotations, token=TOKEN):
        return self.alice.send_multipart("POST", self.marks_url, [
            ("lock_token", token, None, "multipart/form-data"),
            ("annotations", json.dumps(annotations, indent=4), None, "application/json")])

    def test_label_map_upload_requires_the_lock_token(self):
        self.assertStatus(self.save_labelmap(), 423)
        self.assertStatus(self.alice.put(self.url + "/lock/" + TOKEN), 200)
        self.assertStatus(self.save_labelmap(token="SomeOtherToken"), 423)
        self.assertStatus(self.save_labelmap(token=""), 423)
        self.grant(self.project, "bob", can_annotate=True)
        self.assertStatus(self.save_labelmap(client=self.client("bob")), 423)
        self.assertStatus(self.save_labelmap(), 201)

    def test_uploads_bump_versions_keep_history_and_announce_themselves(self):
        self.assertStatus(self.alice.put(self.url + "/lock/" + TOKEN), 200)
        latest = self.latest(self.project)
        for number, (data, empty) in enumerate([(b"first", "false"), (b"second", "false"), (b"third", "true")], 1):
            version = self.assertStatus(self.save_labelmap(data, empty), 201).json()
            self.assertEqual(version["version"], number)
        history = self.alice.get(self.seg_url + "?all_versions=true").json()
        self.assertEqual([v["version"] for v in history], [1, 2, 3])
        self.assertEqual({v["name"] for v in history}, {"<unnamed>"})
        self.assertEqual(history[0]["creator"]["display_name"], "alice")
        self.assertRegex(history[0]["last_modified"], r"\.\d{3}Z$")
        self.assertEqual(self.alice.get(self.seg_url + "/download").body, b"third")
        self.assertEqual(self.alice.get(self.seg_url + "/download?version=1").body, b"first")
        self.assertStatus(self.alice.get(self.seg_url + "/download?version=9"), 404)
        self.assertEqual(self.alice.get(self.seg_url + "/thumbnail").body, png())
        changes = [e["data"] for e in self.events(self.project, latest) if e["type"] == "6"]
        self.assertEqual(changes, [{"dataset_id": self.dataset["id"], "layer_id": self.segmentation["id"],
                                    "is_empty": empty} for empty in (False, False, True)])
        self.assertEqual(self.alice.get(self.url).json()["annotated_layers"], [])

        self.assertStatus(self.alice.put(self.seg_url + "?version=2", {"name": "after review"}), 204)
        self.assertEqual(self.alice.get(self.seg_url + "?all_versions=true").json()[1]["name"], "after review")
        self.assertStatus(self.alice.put(self.seg_url + "?version=7", {"name": "x"}), 404)
        self.assertStatus(self.alice.put(self.seg_url + "?version=abc", {"name": "x"}), 422)
        self.assertStatus(self.alice.put(self.seg_url + "?version=2", {"name": 3}), 422)

    def test_a_layer_without_label_map_answers_404(self):
        self.assertStatus(self.alice.get(self.seg_url + "/download"), 404)
        self.assertEqual(self.alice.get(self.seg_url + "?all_versions=true").json(), [])
        self.assertStatus(self.alice.get("{}/layers/424242/download".format(self.url)), 404)

    def test_label_maps_made_with_outdated_labels_are_refused(self):
        self.assertStatus(self.alice.put(self.url + "/lock/" + TOKEN), 200)
        self.assertStatus(self.save_labelmap(revision="0"), 201)
        renamed = project_body(name="Only a new name", revision=0)
        renamed["layers"], renamed["tags"] = self.project["layers"], self.project["tags"]
        self.assertStatus(self.alice.put(self.project_url(self.project), renamed), 200)
        self.assertStatus(self.save_labelmap(revision="0"), 201)  # labels unchanged: still valid
        relabelled = dict(renamed, revision=1)
        relabelled["layers"] = json.loads(json.dumps(self.project["layers"]))
        relabelled["layers"][0]["dadoru"][0]["value"] = 9
        self.assertStatus(self.alice.put(self.project_url(self.project), relabelled), 200)
        self.assertStatus(self.save_labelmap(revision="1"), 409)
        self.assertStatus(self.save_labelmap(revision="2"), 201)
        self.assertStatus(self.save_labelmap(revision="3"), 409)
        self.assertStatus(self.save_labelmap(revision="two"), 422)

    def test_invalid_label_map_uploads(self):
        self.assertStatus(self.alice.put(self.url + "/lock/" + TOKEN), 200)
        self.assertStatus(self.save_labelmap(is_empty="maybe"), 422)
        self.assertStatus(self.alice.send_multipart("POST", self.seg_url, [
            ("is_empty", "false"), ("lock_token", TOKEN), ("project_revision", "0")]), 422)
        self.assertStatus(self.alice.put(self.url, {"readonly": True}), 200)
        self.assertStatus(self.save_labelmap(), 403)

    def test_annotations_are_checked_stored_and_announced(self):
        tip, box = (label["id"] for label in self.landmarks["dadoru"])
        annotations = [{"label_id": tip, "frame": 1, "points": [[1, 2, 3]]},
                       {"label_id": box, "frame": 0, "points": [[0, 0, 0], [4, 5, 6.5]]}]
        self.assertStatus(self.save_annotations(annotations), 423)
        self.assertStatus(self.alice.put(self.url + "/lock/" + TOKEN), 200)
        latest = self.latest(self.project)
        self.assertStatus(self.save_annotations(annotations), 200)
        self.assertEqual(self.alice.get(self.marks_url).json()["annotations"], annotations)
        self.assertEqual(self.alice.get(self.url).json()["annotated_layers"], [self.landmarks["id"]])
        self.assertEqual([(e["type"], e["data"]) for e in self.events(self.project, latest)],
                         [("9", {"dataset_id": self.dataset["id"], "layer_id": self.landmarks["id"],
                                 "annotations": annotations})])
        invalid = {"frame out of range": [{"label_id": tip, "frame": 2, "points": [[1, 2, 3]]}],
                   "unknown label": [{"label_id": 999, "frame": 0, "points": [[1, 2, 3]]}],
                   "box with one point": [{"label_id": box, "frame": 0, "points": [[1, 2, 3]]}],
                   "two components": [{"label_id": tip, "frame": 0, "points": [[1, 2]]}],
                   "not an array": {"label_id": tip}}
        for case, body in invalid.items():
            with self.subTest(case):
                self.assertStatus(self.save_annotations(body), 422)
        self.assertStatus(self.save_annotations([]), 200)
        self.assertEqual(self.alice.get(self.url).json()["annotated_layers"], [])

    def test_a_read_only_dataset_keeps_its_label_maps_their_names_and_its_annotations(self):
        self.assertStatus(self.alice.put(self.url + "/lock/" + TOKEN), 200)
        self.assertStatus(self.save_labelmap(), 201)
        self.assertStatus(self.alice.put(self.url, {"readonly": True}), 200)
        writes = {"label map": lambda: self.save_labelmap(b"other"),
                  "annotations": lambda: self.save_annotations([]),
                  "version name": lambda: self.alice.put(self.seg_url + "?version=1", {"name": "renamed"})}
        for name, write in writes.items():
            with self.subTest(name):
                self.assertStatus(write(), 403)
        versions = self.alice.get(self.seg_url + "?all_versions=true").json()
        self.assertEqual([(v["version"], v["name"]) for v in versions], [(1, "<unnamed>")])
        self.assertEqual(self.alice.get(self.seg_url + "/download").body, b"labels")

    def test_label_maps_and_annotations_go_to_layers_of_their_kind(self):
        self.assertStatus(self.alice.put(self.url + "/lock/" + TOKEN), 200)
        self.assertStatus(self.alice.send_multipart("POST", self.marks_url, [("lock_token", TOKEN),
                                                                             ("annotations", "{broken")]), 422)
        self.assertStatus(self.alice.get(self.marks_url + "/download"), 422)
        self.assertStatus(self.save_labelmap(), 201)
        self.assertEqual(self.alice.get(self.url).json()["annotated_layers"], [self.segmentation["id"]])


if __name__ == "__main__":
    unittest.main()
