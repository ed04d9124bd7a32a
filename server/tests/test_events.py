import threading
import time
import unittest

from helpers import USERS, ServerTestCase, project_body
from testing import Client, LabelsServer


class EventStream(ServerTestCase):
    server_args = ("--event-hold", "4")

    def test_events_are_numbered_consecutively_per_project(self):
        first, second = self.create_project(), self.create_project()
        self.assertEqual(self.latest(first), 0)
        for name in ("a", "b", "c"):
            self.upload(first, name=name)
        self.upload(second)
        events = self.events(first)
        self.assertEqual([e["timestamp"] for e in events], [1, 2, 3])
        self.assertEqual([e["data"]["name"] for e in events], ["a", "b", "c"])
        self.assertEqual(self.latest(first), 3)
        self.assertEqual([e["timestamp"] for e in self.events(first, 1)], [2, 3])
        self.assertEqual(self.events(first, 3), [])
        self.assertEqual([e["timestamp"] for e in self.events(second)], [1])

    def test_concurrent_changes_keep_the_numbering_gapless(self):
        project = self.create_project()
        threads = [threading.Thread(target=self.upload, args=(project,), kwargs={"client": self.client("alice"),
                                                                                 "name": str(i)})
                   for i in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual([e["timestamp"] for e in self.events(project)], list(range(1, 9)))

    def test_a_blocking_poll_returns_when_an_event_arrives(self):
        project = self.create_project()
        answer = {}

        def poll():
            started = time.monotonic()
            reply = self.client("alice").get(self.project_url(project) + "/events?blocking=true&timepoint=0")
            answer.update(reply=reply, seconds=time.monotonic() - started)
        poller = threading.Thread(target=poll)
        poller.start()
        time.sleep(0.5)
        self.assertTrue(poller.is_alive(), "the poll did not wait")
        # Other requests are served while the poll waits.
        self.assertStatus(self.alice.get("/api/v1/info"), 200)
        self.upload(project, name="news")
        poller.join(5)
        self.assertEqual([e["data"]["name"] for e in answer["reply"].json()], ["news"])
        self.assertLess(answer["seconds"], 3.5)

    def test_a_blocking_poll_ends_empty_after_the_hold_time(self):
        project = self.create_project()
        started = time.monotonic()
        reply = self.alice.get(self.project_url(project) + "/events?blocking=true&timepoint=0")
        self.assertEqual(reply.json(), [])
        self.assertGreaterEqual(time.monotonic() - started, 3.9)
        started = time.monotonic()
        self.assertEqual(self.events(project), [])
        self.assertLess(time.monotonic() - started, 1.0)

    def test_stopping_the_server_does_not_wait_for_polls(self):
        with LabelsServer(users=USERS, extra_args=["--event-hold", "60"]) as server:
            client = Client(server.url)
            client.login("alice", "secret-a")
            project = client.post("/api/v1/projects/", project_body()).json()
            poller = threading.Thread(target=lambda: client.get(
                "/api/v1/projects/{}/events?blocking=true&timepoint=0".format(project["id"]), timeout=70))
            poller.start()
            time.sleep(0.5)
            started = time.monotonic()
            server.stop()
            self.assertLess(time.monotonic() - started, 5)
            poller.join(10)
            self.assertFalse(poller.is_alive())

    def test_malformed_queries_are_refused(self):
        project = self.create_project()
        for query in ("blocking=maybe&timepoint=0", "blocking=false&timepoint=x", "timepoint=99999999999"):
            with self.subTest(query):
                self.assertStatus(self.alice.get(self.project_url(project) + "/events?" + query), 422)


if __name__ == "__main__":
    unittest.main()
