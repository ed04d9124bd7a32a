import unittest

from helpers import ServerTestCase, project_body

ALL_RIGHTS = dict(can_delete=True, can_edit_config=True, can_add_data=True, can_edit_data=True,
                  can_delete_data=True, can_annotate=True)


class ProjectRecords(ServerTestCase):
    def test_create_assigns_identifiers_and_read_gives_the_record_back(self):
        project = self.create_project(name="Study A")
        self.assertEqual(project["revision"], 0)
        read = self.assertStatus(self.alice.get(self.project_url(project)), 200).json()
        self.assertEqual(read, project)
        segmentation, landmarks = read["layers"]
        self.assertEqual([segmentation["type"], landmarks["type"]], [0, 3])
        self.assertEqual([label["value"] for label in segmentation["dadoru"]], [1, 2])
        self.assertTrue(all(label["id"] >= 1 for layer in read["layers"] for label in layer["dadoru"]))
        self.assertEqual([tag["type_"] for tag in read["tags"]], [0, 1, 2])
        self.assertEqual(read["tags"][0]["values"], [])
        self.assertEqual(read["meta_data"]["groupingHierachy"], ["Patient", "Study", "Series"])
        names = {(p["name"], p["id"]) for p in self.alice.get("/api/v1/projects/").json()}
        self.assertIn(("Study A", project["id"]), names)

    def test_invalid_projects_are_refused_with_located_details(self):
        cases = {
            "empty name": (project_body(name=""), ["body", "name"]),
            "label value 0": (project_body(layers=[{"name": "L", "type": 0, "dadoru": [
                {"name": "x", "color": "#ff0000", "value": 0}]}]), ["body", "layers", "0", "dadoru", "0", "value"]),
            "duplicate value": (project_body(layers=[{"name": "L", "type": 0, "dadoru": [
                {"name": "x", "color": "#ff0000", "value": 3}, {"name": "y", "color": "#ff0000", "value": 3}]}]),
                ["body", "layers", "0", "dadoru", "1", "value"]),
            "bad colour": (project_body(layers=[{"name": "L", "type": 0, "dadoru": [
                {"name": "x", "color": "red;", "value": 3}]}]), ["body", "layers", "0", "dadoru", "0", "color"]),
            "geometry 3": (project_body(layers=[{"name": "L", "type": 3, "dadoru": [
                {"name": "x", "color": "#ff0000", "geometry": 3}]}]), ["body", "layers", "0", "dadoru", "0", "geometry"]),
            "layer type 1": (project_body(layers=[{"name": "L", "type": 1, "dadoru": []}]), ["body", "layers", "0", "type"]),
            "enum without values": (project_body(tags=[{"type_": 2, "name": "t", "color": "#000000", "values": []}]),
                                    ["body", "tags", "0", "values"]),
            "no layers": ({"name": "x", "tags": []}, ["body", "layers"]),
        }
        for case, (body, loc) in cases.items():
            with self.subTest(case):
                reply = self.assertStatus(self.alice.post("/api/v1/projects/", body), 422)
                self.assertEqual(reply.json()["detail"][0]["loc"], loc)
        for raw in ("{not json", '{"name": "x", "layers": [], "tags": [], "meta_data": {"w": NaN}}', "[" * 100000):
            with self.subTest(raw[:20]):
                reply = self.alice.post("/api/v1/projects/", raw, content_type="application/json")
                self.assertStatus(reply, 422)

    def test_edit_keeps_identities_bumps_the_revision_and_announces_the_changes(self):
        project = self.create_project()
        segmentation, landmarks = project["layers"]
        body = project_body(name="Renamed", revision=0)
        segmentation["dadoru"].append({"name": "Vessel", "color": "#00ffff", "value": 7})
        body["layers"] = [segmentation, {"id": -1, "name": "Second map", "type": 0, "dadoru": []}]
        body["tags"] = project["tags"][:2]
        edited = self.assertStatus(self.alice.put(self.project_url(project), body), 200).json()
        self.assertEqual(edited["revision"], 1)
        self.assertEqual(edited["name"], "Renamed")
        self.assertEqual(edited["layers"][0]["id"], segmentation["id"])
        self.assertEqual([label["id"] for label in edited["layers"][0]["dadoru"][:2]],
                         [label["id"] for label in project["layers"][0]["dadoru"][:2]])
        self.assertEqual([tag["id"] for tag in edited["tags"]], [tag["id"] for tag in project["tags"][:2]])
        event = self.events(project)[-1]
        self.assertEqual(event["type"], "1")
        self.assertEqual(event["data"]["changed_layers"], [segmentation["id"]])
        self.assertEqual(event["data"]["added_layers"], [edited["layers"][1]["id"]])
        self.assertEqual(event["data"]["deleted_layers"], [landmarks["id"]])
        self.assertEqual(event["data"]["deleted_tags"], [project["tags"][2]["id"]])
        self.assertEqual(event["data"]["changed_by"]["name"], "alice")

        stale = self.assertStatus(self.alice.put(self.project_url(project), project_body(revision=0)), 409)
        self.assertIn("revision", stale.json()["detail"])

    def test_an_enum_value_that_datasets_hold_is_never_dropped(self):
        body = project_body(tags=[{"id": -1, "type_": 2, "name": "quality", "color": "#654321",
                                   "values": ["Good", "Fair", "Poor"]}])
        project = self.create_project(**{k: v for k, v in body.items() if k != "name"})
        tag = project["tags"][0]
        fair = self.upload(project, name="fair", tags=[{"id": tag["id"], "value": "Fair"}])
        self.upload(project, name="never set")

        def edit(values):
            record = self.alice.get(self.project_url(project)).json()
            record["tags"][0]["values"] = values
            return self.alice.put(self.project_url(project), record)

        for values, held, count in ((["Good", "Poor", "Excellent"], "Fair", 1),
                                    (["Good", "Average", "Poor"], "Fair", 1),  # a rename drops the held name
                                    (["Fair", "Poor"], "Good", 1)):  # the dataset never set holds the first value
            refused = self.assertStatus(edit(values), 422).json()["detail"][0]
            self.assertEqual(refused["loc"], ["body", "tags", "0", "values"])
            self.assertIn('the value "{}" of tag "quality" is held by {} dataset'.format(held, count), refused["msg"])
        dataset_url = "{}/datasets/{}".format(self.project_url(project), fair["id"])
        self.assertEqual(self.alice.get(dataset_url).json()["tags"][0]["value"], "Fair")
        self.assertEqual(self.alice.get(self.project_url(project)).json()["revision"], 0, "nothing was changed")

        # Once no dataset holds it, the value may go.
        self.assertStatus(self.alice.put(dataset_url, {"tags": [{"id": tag["id"], "value": "Poor"}]}), 200)
        self.assertStatus(edit(["Good", "Poor", "Excellent"]), 200)
        self.assertEqual(self.alice.get(dataset_url).json()["tags"][0]["value"], "Poor")

    def test_metadata_is_free_form_but_keeps_the_grouping_hierarchy(self):
        project = self.create_project()
        url = self.project_url(project) + "/meta_data"
        presets = {"ui_settings": {"windowing_presets": {"CT": [{"name": "Lung", "window": 1500, "level": -600}]}}}
        self.assertStatus(self.alice.put(url, dict(presets, groupingHierachy=["x"])), 200)
        stored = self.alice.get(url).json()
        self.assertEqual(stored["ui_settings"], presets["ui_settings"])
        self.assertEqual(stored["groupingHierachy"], ["Patient", "Study", "Series"])
        self.assertStatus(self.alice.put(url, [1, 2]), 422)

    def test_instructions_and_their_images(self):
        project = self.create_project()
        url = self.project_url(project) + "/instructions"
        self.assertEqual(self.alice.get(url).text, "")
        html = '<h1>Segment the liver</h1><img src="{}/files/a.png">'.format(url)
        self.assertStatus(self.alice.put(url, html, content_type="text/html"), 204)
        self.assertEqual(self.alice.get(url).text, html)
        self.assertStatus(self.alice.put(url + "/files/a.png", b"\x89PNG....", content_type="image/png"), 204)
        image = self.assertStatus(self.alice.get(url + "/files/a.png"), 200)
        self.assertEqual((image.body, image.headers["Content-Type"]), (b"\x89PNG....", "image/png"))
        for name in ("..", ".hidden", "a%2Fb.png"):
            with self.subTest(name):
                self.assertIn(self.alice.put(url + "/files/" + name, b"x").status, (404, 422))

    def test_delete_marks_the_project_gone_and_announces_it(self):
        project = self.create_project()
        before = self.latest(project)
        self.assertStatus(self.alice.delete(self.project_url(project)), 204)
        self.assertStatus(self.alice.get(self.project_url(project)), 404)
        last = self.events(project, before)
        self.assertEqual([(e["timestamp"], e["type"]) for e in last], [(before + 1, "10")])
        self.assertNotIn(project["id"], [p["id"] for p in self.alice.get("/api/v1/projects/").json()])


class ProjectPermissions(ServerTestCase):
    def test_non_members_have_no_access(self):
        project = self.create_project()
        bob = self.client("bob")
        for path in ("", "/user/me", "/datasets", "/latest_event_timestamp", "/events", "/meta_data"):
            with self.subTest(path):
                self.assertStatus(bob.get(self.project_url(project) + path), 403)
        self.assertStatus(bob.get("/api/v1/projects/999999"), 404)
        self.assertEqual(bob.get("/api/v1/projects/").json(), [])

    def test_rights_are_granted_per_user_and_checked(self):
        project = self.create_project()
        latest = self.latest(project)
        self.grant(project, "bob", can_annotate=True)
        bob = self.client("bob")
        me = self.assertStatus(bob.get(self.project_url(project) + "/user/me"), 200).json()
        self.assertEqual(me["can_delete "], False)
        self.assertEqual([me[k] for k in ALL_RIGHTS], [False] * 5 + [True])
        event = self.events(project, latest)[-1]
        self.assertEqual((event["type"], event["data"]), ("12", {"user_id": me["user_id"],
                                                                  "project_id": project["id"]}))
        self.assertStatus(bob.put(self.project_url(project), project_body()), 403)
        self.assertStatus(bob.delete(self.project_url(project)), 403)
        # Bob's own project of the same name is told apart from Alice's by its owner.
        mine = self.create_project(client=bob)
        listed = {p["id"]: (p["name"], p["owner"]["name"]) for p in bob.get("/api/v1/projects/").json()}
        self.assertEqual(listed, {project["id"]: ("Liver study", "alice"), mine["id"]: ("Liver study", "bob")})
        self.assertStatus(bob.put(self.project_url(project) + "/permissions/carol", ALL_RIGHTS), 403)
        self.assertStatus(bob.send_multipart("POST", self.project_url(project) + "/datasets", []), 403)

        alice_me = self.alice.get(self.project_url(project) + "/user/me").json()
        self.assertTrue(alice_me["can_delete "] and all(alice_me[k] for k in ALL_RIGHTS))
        members = self.alice.get(self.project_url(project) + "/permissions").json()
        self.assertEqual([m["user_name"] for m in members], ["alice", "bob"])

    def test_the_last_configurator_cannot_be_removed(self):
        project = self.create_project()
        self.assertStatus(self.alice.put(self.project_url(project) + "/permissions/alice", {"can_annotate": True}), 409)
        self.assertStatus(self.alice.delete(self.project_url(project) + "/permissions/alice"), 409)
        self.assertStatus(self.alice.put(self.project_url(project) + "/permissions/nobody", {}), 404)
        self.assertStatus(self.alice.put(self.project_url(project) + "/permissions/bob", {"can_fly": True}), 422)
        self.grant(project, "bob", **ALL_RIGHTS)
        self.assertStatus(self.alice.delete(self.project_url(project) + "/permissions/bob"), 204)
        self.assertStatus(self.client("bob").get(self.project_url(project)), 403)


if __name__ == "__main__":
    unittest.main()
