import time
import unittest

from helpers import ServerTestCase

TOKEN = "AbCdEfGh123456"


class DatasetLocks(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.project = self.create_project()
        self.dataset = self.upload(self.project)
        self.grant(self.project, "bob", can_annotate=True)
        self.bob = self.client("bob")
        self.url = "{}/datasets/{}".format(self.project_url(self.project), self.dataset["id"])

    def lock_events(self, after):
        return [(e["type"], e["data"]) for e in self.events(self.project, after) if e["type"] in ("7", "8")]

    def test_take_renew_and_release(self):
        latest = self.latest(self.project)
        taken = self.assertStatus(self.alice.put(self.url + "/lock/" + TOKEN), 200).json()
        self.assertEqual(taken["expires_in"], 180)
        self.assertStatus(self.alice.put(self.url + "/lock/" + TOKEN), 200)  # renewal
        listed = self.alice.get(self.project_url(self.project) + "/locks").json()[0]
        self.assertEqual(listed["dataset"], self.dataset["id"])
        self.assertEqual((listed["user_name"], listed["display_name"]), ("alice", "alice"))
        self.assertRegex(listed["locked_since"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assertTrue(self.alice.get(self.url).json()["locked"])
        self.assertStatus(self.alice.delete(self.url + "/lock/" + TOKEN), 204)
        self.assertEqual(self.alice.get(self.project_url(self.project) + "/locks").json(), [])
        self.assertEqual(self.lock_events(latest), [("7", self.dataset["id"]), ("8", self.dataset["id"])])
        self.assertStatus(self.alice.delete(self.url + "/lock/" + TOKEN), 404)

    def test_a_held_lock_refuses_other_users_and_other_tokens(self):
        self.assertStatus(self.alice.put(self.url + "/lock/" + TOKEN), 200)
        self.assertStatus(self.bob.put(self.url + "/lock/" + TOKEN), 409)
        self.assertStatus(self.bob.put(self.url + "/lock/OtherToken0001"), 409)
        self.assertStatus(self.alice.put(self.url + "/lock/OtherToken0001"), 409)
        self.assertStatus(self.bob.delete(self.url + "/lock/" + TOKEN), 409)
        self.assertStatus(self.alice.delete(self.url + "/lock/" + TOKEN), 204)
        self.assertStatus(self.bob.put(self.url + "/lock/OtherToken0001"), 200)

    def test_lock_needs_the_annotate_right_and_a_sane_token(self):
        self.grant(self.project, "carol", can_edit_data=True)
        self.assertStatus(self.client("carol").put(self.url + "/lock/" + TOKEN), 403)
        self.assertStatus(self.alice.put(self.url + "/lock/" + "x" * 65), 422)
        self.assertStatus(self.alice.put(self.url + "/lock/bad%20token"), 422)
        self.assertStatus(self.alice.put(self.project_url(self.project) + "/datasets/424242/lock/" + TOKEN), 404)

    def test_a_holder_who_lost_the_annotate_right_can_release_the_lock(self):
        self.assertStatus(self.bob.put(self.url + "/lock/" + TOKEN), 200)
        self.grant(self.project, "bob", can_add_data=True)
        self.assertStatus(self.bob.put(self.url + "/lock/" + TOKEN), 403)
        self.assertStatus(self.bob.delete(self.url + "/lock/" + TOKEN), 204)
        self.assertEqual(self.alice.get(self.project_url(self.project) + "/locks").json(), [])

    def test_an_expired_lock_is_announced_and_can_be_taken_by_another(self):
        self.assertStatus(self.alice.post("/test/config", {"lock_duration": 1}), 200)
        try:
            latest = self.latest(self.project)
            self.assertEqual(self.alice.put(self.url + "/lock/" + TOKEN).json()["expires_in"], 1)
            self.wait_for(lambda: ("8", self.dataset["id"]) in self.lock_events(latest), timeout=5)
            self.assertEqual(self.alice.get(self.project_url(self.project) + "/locks").json(), [])
            self.assertStatus(self.bob.put(self.url + "/lock/BobsToken00001"), 200)
        finally:
            self.alice.post("/test/config", {"lock_duration": 180})
        self.assertEqual(self.lock_events(latest), [("7", self.dataset["id"]), ("8", self.dataset["id"]),
                                                    ("7", self.dataset["id"])])
        # Renewing before expiry keeps the lock alive past its first lifetime.
        self.assertStatus(self.alice.post("/test/config", {"lock_duration": 2}), 200)
        try:
            self.assertStatus(self.alice.put(self.url + "/lock/" + TOKEN), 409)
            self.assertStatus(self.bob.delete(self.url + "/lock/BobsToken00001"), 204)
            self.assertStatus(self.alice.put(self.url + "/lock/" + TOKEN), 200)
            for _ in range(3):
                time.sleep(1)
                self.assertStatus(self.alice.put(self.url + "/lock/" + TOKEN), 200)
            self.assertStatus(self.bob.put(self.url + "/lock/BobsToken00001"), 409)
        finally:
            self.alice.post("/test/config", {"lock_duration": 180})


if __name__ == "__main__":
    unittest.main()
