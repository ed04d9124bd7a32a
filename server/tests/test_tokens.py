import base64
import hashlib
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


class AuthorizationCodeWithPkce(ServerTestCase):
    test_mode = False
    redirect = "http://127.0.0.1:41234/callback"
    verifier = "v" * 20 + "-._~" + "0123456789" * 3

    def authorization(self, **overrides):
        challenge = base64.urlsafe_b64encode(hashlib.sha256(self.verifier.encode()).digest()).rstrip(b"=").decode()
        params = {"response_type": "code", "client_id": "ombrelix-dadoru", "redirect_uri": self.redirect,
                  "state": "s-123", "code_challenge": challenge, "code_challenge_method": "S256"}
        params.update(overrides)
        return params

    def log_in(self, client, params, password="secret-b"):
        """The browser: the login page, then its form; the redirect's query."""
        page = self.assertStatus(client.get("/oidc/auth?" + urllib.parse.urlencode(params)), 200)
        self.assertIn("name='state' value='s-123'", page.text)
        reply = self.assertStatus(client.post_form("/oidc/auth", dict(params, username="bob", password=password)), 302)
        location = reply.headers["Location"]
        self.assertTrue(location.startswith(self.redirect + "?"), location)
        return urllib.parse.parse_qs(urllib.parse.urlsplit(location).query)

    def exchange(self, client, code, verifier=None):
        return client.post_form("/oidc/token", {"grant_type": "authorization_code", "code": code,
                                                "redirect_uri": self.redirect, "client_id": "ombrelix-dadoru",
                                                "code_verifier": verifier or self.verifier})

    def test_a_code_logged_in_for_is_exchanged_once_with_its_verifier(self):
        client = self.client()
        wrong = client.post_form("/oidc/auth", dict(self.authorization(), username="bob", password="wrong"))
        self.assertStatus(wrong, 400)
        self.assertNotIn("Location", wrong.headers)
        answer = self.log_in(client, self.authorization())
        self.assertEqual(answer["state"], ["s-123"])
        token = self.assertStatus(self.exchange(client, answer["code"][0]), 200).json()
        self.assertIn("refresh_token", token)
        client.token = token["access_token"]
        self.assertStatus(client.get("/api/v1/projects/"), 200)
        self.assertEqual(self.exchange(client, answer["code"][0]).json()["error"], "invalid_grant")

    def test_a_wrong_verifier_is_refused_and_spends_the_code(self):
        client = self.client()
        code = self.log_in(client, self.authorization())["code"][0]
        for verifier in ["w" * 43, "short"]:
            with self.subTest(verifier=verifier):
                refused = self.assertStatus(self.exchange(client, code, verifier), 400).json()
                self.assertEqual(refused["error"], "invalid_grant")
                self.assertNotIn("access_token", refused)
        self.assertEqual(self.exchange(client, code).json()["error"], "invalid_grant")

    def test_untrusted_redirects_are_refused_and_faults_sent_back(self):
        client = self.client()
        for redirect in ["https://127.0.0.1:41234/cb", "http://evil.example:41234/cb", "http://127.0.0.1/cb",
                         "http://user@127.0.0.1:41234/cb", "http://127.0.0.1:41234/cb#x"]:
            with self.subTest(redirect=redirect):
                reply = client.get("/oidc/auth?" + urllib.parse.urlencode(self.authorization(redirect_uri=redirect)))
                self.assertStatus(reply, 400)
                self.assertNotIn("Location", reply.headers)
        self.assertStatus(client.get("/oidc/auth?" + urllib.parse.urlencode(self.authorization(client_id="x"))), 400)
        for fault, error in [({"code_challenge_method": "plain"}, "invalid_request"),
                             ({"code_challenge": ""}, "invalid_request"),
                             ({"response_type": "token"}, "unsupported_response_type")]:
            with self.subTest(fault=fault):
                reply = self.assertStatus(client.get("/oidc/auth?" + urllib.parse.urlencode(self.authorization(**fault))), 302)
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(reply.headers["Location"]).query)
                self.assertEqual(query, {"error": [error], "state": ["s-123"]})


class PasswordOnlyServer(ServerTestCase):
    server_args = ("--no-oidc",)

    def test_oidc_settings_are_empty(self):
        self.assertEqual(self.client().get("/api/v1/oidc").json(), {})


if __name__ == "__main__":
    unittest.main()
