import time
import unittest
import urllib.parse

from helpers import ServerTestCase

DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code"


class PasswordAndRefreshGrants(ServerTestCase):
    def test_password_grant_gives_a_bearer_token_that_opens_the_api(self):
        client = self.client()
        answer = client.login("bob", "secret-b")
        self.assertEqual(answer["token_type"], "Bearer")
        self.assertGreater(answer["expires_in"], 0)
        self.assertNotIn("refresh_token", answer)  # renewed with the stored credentials
        self.assertStatus(client.get("/api/v1/projects/"), 200)

    def test_wrong_credentials_are_refused_alike(self):
        client = self.client()
        for name, password in [("bob", "wrong"), ("nobody", "secret-b"), ("bob", "")]:
            with self.subTest(name=name, password=password):
                reply = client.post_form("/api/v1/token", {"grant_type": "password", "username": name,
                                                           "password": password})
                self.assertStatus(reply, 400)
                self.assertIn(reply.json()["error"], ("invalid_grant", "invalid_request"))
                self.assertNotIn("access_token", reply.json())

    def test_unknown_grant_type_and_missing_tokens(self):
        client = self.client()
        self.assertEqual(client.post_form("/api/v1/token", {"grant_type": "magic"}).json()["error"],
                         "unsupported_grant_type")
        self.assertStatus(client.get("/api/v1/projects/"), 401)
        client.token = "not.a.token"
        self.assertStatus(client.get("/api/v1/projects/"), 401)

    def test_offline_password_login_refreshes_and_rotates_its_refresh_token(self):
        client = self.client()
        first = client.post_form("/api/v1/token", {"grant_type": "password", "username": "carol",
                                                   "password": "secret-c", "scope": "openid offline_access"}).json()
        refreshed = self.assertStatus(client.post_form("/api/v1/token", {
            "grant_type": "refresh_token", "client_id": "", "token_type": "Bearer",
            "refresh_token": first["refresh_token"]}), 200).json()
        self.assertNotEqual(refreshed["refresh_token"], first["refresh_token"])
        client.token = refreshed["access_token"]
        self.assertStatus(client.get("/api/v1/projects/"), 200)
        reused = client.post_form("/api/v1/token", {"grant_type": "refresh_token",
                                                    "refresh_token": first["refresh_token"]})
        self.assertEqual(reused.json()["error"], "invalid_grant")

    def test_expired_access_token_is_refused(self):
        self.assertStatus(self.alice.post("/test/config", {"token_lifetime": 1}), 200)
        try:
            client = self.client("bob")
        finally:
            self.alice.post("/test/config", {"token_lifetime": 300})
        time.sleep(2.2)
        reply = self.assertStatus(client.get("/api/v1/projects/"), 401)
        self.assertEqual(reply.json()["detail"], "Token expired")


class DeviceCodeInTestMode(ServerTestCase):
    def discovery(self):
        settings = self.assertStatus(self.client().get("/api/v1/oidc"), 200).json()
        authority = settings["authority_url"]
        path = urllib.parse.urlparse(authority).path
        well_known = self.client().get(path.rstrip("/") + "/.well-known/openid-configuration").json()
        return settings["client_id"], well_known

    def test_device_code_is_approved_at_once_for_the_hinted_user(self):
        client_id, well_known = self.discovery()
        client = self.client()
        device = self.assertStatus(client.post_form(well_known["device_authorization_endpoint"], {
            "client_id": client_id, "login_hint": "bob"}), 200).json()
        answer = self.assertStatus(client.post_form(well_known["token_endpoint"], {
            "grant_type": DEVICE_GRANT, "device_code": device["device_code"], "client_id": client_id}), 200).json()
        self.assertIn("refresh_token", answer)
        client.token = answer["access_token"]
        self.assertEqual([p for p in client.get("/api/v1/projects/").json()], [])
        # The device code works once; its refresh token renews at the authority's endpoint.
        again = client.post_form(well_known["token_endpoint"], {
            "grant_type": DEVICE_GRANT, "device_code": device["device_code"], "client_id": client_id})
        self.assertEqual(again.json()["error"], "invalid_grant")
        refreshed = client.post_form(well_known["token_endpoint"], {
            "grant_type": "refresh_token", "client_id": client_id, "refresh_token": answer["refresh_token"]})
        self.assertStatus(refreshed, 200)

    def test_device_authorization_needs_the_known_client(self):
        _, well_known = self.discovery()
        reply = self.client().post_form(well_known["device_authorization_endpoint"], {"client_id": "other"})
        self.assertEqual(reply.json()["error"], "invalid_client")


class DeviceCodeApprovedByTheUser(ServerTestCase):
    test_mode = False

    def test_pending_until_the_user_approves_on_the_verification_page(self):
        client = self.client()
        settings = client.get("/api/v1/oidc").json()
        base = urllib.parse.urlparse(settings["authority_url"]).path
        device = client.post_form(base + "device/auth", {"client_id": settings["client_id"]}).json()
        poll = {"grant_type": DEVICE_GRANT, "device_code": device["device_code"], "client_id": settings["client_id"]}
        self.assertEqual(client.post_form(base + "token", poll).json()["error"], "authorization_pending")

        page = urllib.parse.urlparse(device["verification_uri"]).path
        wrong = client.post_form(page, {"user_code": device["user_code"], "username": "alice", "password": "no"})
        self.assertStatus(wrong, 400)
        self.assertStatus(client.post_form(page, {"user_code": device["user_code"], "username": "alice",
                                                  "password": "secret-a"}), 200)
        client.token = self.assertStatus(client.post_form(base + "token", poll), 200).json()["access_token"]
        self.assertStatus(client.get("/api/v1/projects/"), 200)

    def test_test_switches_are_absent(self):
        self.assertStatus(self.alice.post("/test/faults", {"route": ".*", "status": 500}), 404)


class PasswordOnlyServer(ServerTestCase):
    server_args = ("--no-oidc",)

    def test_oidc_settings_are_empty(self):
        self.assertEqual(self.client().get("/api/v1/oidc").json(), {})


if __name__ == "__main__":
    unittest.main()
