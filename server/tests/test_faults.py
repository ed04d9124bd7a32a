import http.client
import time
import unittest
import urllib.parse

from helpers import ServerTestCase


class FaultInjection(ServerTestCase):
    # The blocking polls below answer when the hold ends: a short hold keeps them quick.
    server_args = ("--event-hold", "1")

    def tearDown(self):
        self.assertStatus(self.alice.delete("/test/faults"), 204)

    def add(self, **fault):
        return self.assertStatus(self.alice.post("/test/faults", fault), 201)

    def test_status_and_body_replace_the_answer_for_the_matching_route_only(self):
        self.add(route=r"^/api/v1/info", status=503, body='{"detail": "maintenance"}')
        reply = self.assertStatus(self.client().get("/api/v1/info?client_version=4.5"), 503)
        self.assertEqual((reply.json(), reply.headers["Content-Type"]), ({"detail": "maintenance"}, "application/json"))
        self.assertStatus(self.client().get("/api/v1/oidc"), 200)

    def test_malformed_body_with_a_success_status(self):
        self.add(route="/projects/$", status=200, body="[{\"name\": ", count=1)
        self.assertEqual(self.alice.get("/api/v1/projects/").body, b"[{\"name\": ")
        self.assertEqual(self.alice.get("/api/v1/projects/").json(), [])

    def test_count_limits_the_fault_and_delete_removes_all(self):
        self.add(route="/oidc", status=500, count=2)
        self.add(route="/info", status=404, content_type="text/html", body="<html>gone</html>")
        self.assertEqual([self.client().get("/api/v1/oidc").status for _ in range(3)], [500, 500, 200])
        self.assertEqual(self.client().get("/api/v1/info").headers["Content-Type"], "text/html")
        self.assertStatus(self.alice.delete("/test/faults"), 204)
        self.assertStatus(self.client().get("/api/v1/info"), 200)

    def test_delay_alone_slows_the_real_answer(self):
        self.add(route="/api/v1/info", delay=0.8, count=1)
        started = time.monotonic()
        reply = self.assertStatus(self.client().get("/api/v1/info"), 200)
        self.assertGreaterEqual(time.monotonic() - started, 0.75)
        self.assertEqual(reply.json()["name"], "Zezove Divera")

    def test_query_and_method_can_be_matched(self):
        self.add(route=r"events\?blocking=true", status=502, method="GET")
        project = self.create_project()
        self.assertStatus(self.alice.get(self.project_url(project) + "/events?blocking=true&timepoint=0"), 502)
        self.assertStatus(self.alice.get(self.project_url(project) + "/events?blocking=false&timepoint=0"), 200)

    def test_cut_sends_part_of_the_real_answer_then_resets_the_connection(self):
        whole = self.assertStatus(self.client().get("/api/v1/info"), 200).body
        self.add(route="/api/v1/info$", cut=0.5, count=1)
        address = urllib.parse.urlsplit(self.server.url)
        connection = http.client.HTTPConnection(address.hostname, address.port, timeout=5)
        connection.request("GET", "/api/v1/info")
        reply = connection.getresponse()
        self.assertEqual((reply.status, int(reply.getheader("Content-Length"))), (200, len(whole)))
        with self.assertRaises((http.client.IncompleteRead, ConnectionResetError)) as cut:
            reply.read()
        if isinstance(cut.exception, http.client.IncompleteRead):
            self.assertEqual(cut.exception.partial, whole[:len(whole) // 2])
        connection.close()
        self.assertEqual(self.client().get("/api/v1/info").body, whole)

    def test_a_reset_drops_the_connection_before_or_after_the_request_is_served(self):
        project = self.create_project()
        url = self.project_url(project)
        for reset, stored in (("before", "Liver study"), ("after", "Renamed")):
            with self.subTest(reset):
                self.add(route=r"/projects/\d+$", method="PUT", reset=reset, count=1)
                record = self.alice.get(url).json()
                record["name"] = "Renamed"
                with self.assertRaises(OSError):
                    self.alice.put(url, record)
                self.assertEqual(self.alice.get(url).json()["name"], stored)
        self.assertStatus(self.alice.delete(url), 204)

    def test_a_held_answer_comes_late_after_the_request_is_served(self):
        project = self.create_project()
        url = self.project_url(project)
        self.add(route=r"/projects/\d+$", method="PUT", hold=3, count=1)
        record = self.alice.get(url).json()
        record["name"] = "Renamed"
        with self.assertRaises(OSError):
            self.alice.put(url, record, timeout=1)
        self.assertEqual(self.alice.get(url).json()["name"], "Renamed")
        self.assertStatus(self.alice.delete(url), 204)

    def test_invalid_fault_specifications(self):
        for fault in [{}, {"route": "("}, {"route": "x", "status": 99}, {"route": "x", "delay": -1},
                      {"route": "x", "count": 0}, {"route": "x", "colour": "red"}, {"route": "x", "cut": 1},
                      {"route": "x", "cut": 0.5, "status": 200}, {"route": "x", "reset": "during"},
                      {"route": "x", "reset": "after", "status": 500}, {"route": "x", "hold": -1},
                      {"route": "x", "hold": 1, "status": 200}, [1]]:
            with self.subTest(fault):
                self.assertStatus(self.alice.post("/test/faults", fault), 422)

    def test_rules_that_can_backtrack_for_ever_are_refused(self):
        for route in [r"(a+)+$", r"(a*)*b", r"(x|xx)+$", r"(?:/[a-z]+)*/end", r"(?=(ab|a)*c)"]:
            with self.subTest(route):
                self.assertStatus(self.alice.post("/test/faults", {"route": route, "status": 500}), 422)
        for route in [r"^/api/v1/info\?client_version=4\.5$", r"/layers/[^/]+$", r"events\?blocking=true",
                      r"/(datasets|layers)/\d+$", r"^/api/v1/[a-z_/]*$"]:
            with self.subTest(route):
                self.add(route=route, status=599, method="PATCH")
        self.assertStatus(self.client().get("/api/v1/" + "a" * 40 + "!", timeout=5), 404)

    def test_settings_are_range_checked(self):
        current = self.assertStatus(self.alice.post("/test/config", {}), 200).json()
        for change in [{"event_hold": 1e308}, {"event_hold": 3601}, {"lock_duration": 1e300}, {"token_lifetime": -1},
                       {"device_poll_interval": "5"}, {"refresh_lifetime": True}, {"colour": 1}]:
            with self.subTest(change):
                self.assertStatus(self.alice.post("/test/config", change), 422)
        self.assertEqual(self.alice.post("/test/config", {}).json(), current)
        project = self.create_project()
        self.assertStatus(self.alice.get(self.project_url(project) + "/events?blocking=true&timepoint=0"), 200)


if __name__ == "__main__":
    unittest.main()
