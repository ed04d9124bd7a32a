import os
import socket
import ssl
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.request

from helpers import USERS
from testing import Client, LabelsServer, make_self_signed_certificate


class Https(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def check_server(self, cert, key):
        with LabelsServer(users=USERS, cert=cert, key=key) as server:
            self.assertTrue(server.url.startswith("https://127.0.0.1:"), server.url)
            client = Client(server.url, cafile=cert)
            self.assertEqual(client.get("/api/v1/info").json()["name"], "Zezove Divera")
            client.login("alice", "secret-a")
            self.assertEqual(client.get("/api/v1/projects/").status, 200)
            self.assertTrue(client.get("/api/v1/oidc").json()["authority_url"].startswith("https://"))
            with self.assertRaises(urllib.error.URLError) as caught:
                urllib.request.urlopen(server.url + "/api/v1/info", context=ssl.create_default_context(), timeout=10)
            self.assertIsInstance(caught.exception.reason, ssl.SSLCertVerificationError)
            with self.assertRaises(OSError):
                urllib.request.urlopen(server.url.replace("https", "http") + "/api/v1/info", timeout=10)
            # Neither a plain-HTTP attempt nor a client that connects and stays silent holds up the others.
            port = int(server.url.rsplit(":", 1)[1])
            with socket.create_connection(("127.0.0.1", port)):
                self.assertEqual(Client(server.url, cafile=cert, timeout=5).get("/api/v1/info").status, 200)

    def test_certificate_made_with_python_cryptography(self):
        self.check_server(*make_self_signed_certificate(self.folder.name))

    @unittest.skipUnless(os.path.exists("/usr/bin/openssl"), "openssl is not installed")
    def test_certificate_made_with_the_openssl_command(self):
        cert, key = os.path.join(self.folder.name, "c.pem"), os.path.join(self.folder.name, "k.pem")
        subprocess.run(["/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1,DNS:localhost"], check=True, capture_output=True)
        self.check_server(cert, key)


if __name__ == "__main__":
    unittest.main()
