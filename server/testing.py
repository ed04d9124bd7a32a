"""Starts and stops the labels-server stand-in for tests, and talks to it.

    with LabelsServer(users=[("alice", "secret")]) as server:
        client = Client(server.url, cafile=server.cafile)
        client.login("alice", "secret")
        reply = client.get("/api/v1/projects/")

C++ tests start the same script themselves and read its "LISTENING <url>" line.
"""

import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.error
import urllib.parse
import urllib.request
import uuid

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "labels_server.py")


class LabelsServer:
    def __init__(self, data=None, users=(("alice", "secret"),), test_mode=True, cert=None, key=None,
                 extra_args=(), start_timeout=20):
        self._owned_data = data is None
        self.data = data or tempfile.mkdtemp(prefix="labels-server-")
        self.users = list(users)
        self.test_mode = test_mode
        self.cert, self.key = cert, key
        self.cafile = cert
        self.extra_args = list(extra_args)
        self.start_timeout = start_timeout
        self.process = None
        self.url = None
        self._log = None

    def command(self):
        command = [sys.executable, SCRIPT, "--host", "127.0.0.1", "--port", "0", "--data", self.data]
        if self.cert:
            command += ["--cert", self.cert, "--key", self.key]
        if self.users:
            command += ["--users", "-"]  # passwords on the command line would show in the process list
        if self.test_mode:
            command.append("--test-mode")
        return command + self.extra_args

    def start(self):
        self._close_log()
        self._log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(self.command(), stdout=subprocess.PIPE, stderr=self._log,
                                        stdin=subprocess.PIPE)
        users = [{"name": name, "password": password} for name, password in self.users]
        try:
            self.process.stdin.write(json.dumps(users).encode("utf-8"))
            self.process.stdin.close()
        except BrokenPipeError:
            pass  # the server stopped at once; its log tells why
        line = []
        reader = threading.Thread(target=lambda: line.append(self.process.stdout.readline()), daemon=True)
        reader.start()
        reader.join(self.start_timeout)
        text = line[0].decode("utf-8").strip() if line else ""
        if not text.startswith("LISTENING "):
            self.stop()
            message = "the labels server did not start: {!r}\n{}".format(text, self.log())
            self._close_log()
            raise RuntimeError(message)
        self.url = text.split(" ", 1)[1]
        return self

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process is not None:
            self.process.stdout.close()
        self.process = None

    def restart(self):
        self.stop()
        return self.start()

    def log(self):
        if self._log is None:
            return ""
        self._log.seek(0)
        return self._log.read().decode("utf-8", "replace")

    def _close_log(self):
        if self._log is not None:
            self._log.close()
            self._log = None

    def close(self):
        self.stop()
        self._close_log()
        if self._owned_data:
            shutil.rmtree(self.data, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *_):
        self.close()


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    @property
    def text(self):
        return self.body.decode("utf-8")

    def __repr__(self):
        return "Reply({}, {!r})".format(self.status, self.body[:300])


def encode_multipart(parts):
    """parts: (name, value) or (name, value, file name, content type); values are str or bytes."""
    boundary = "----labels" + uuid.uuid4().hex
    chunks = []
    for part in parts:
        name, value = part[0], part[1]
        filename = part[2] if len(part) > 2 else None
        content_type = part[3] if len(part) > 3 else None
        header = 'Content-Disposition: form-data; name="{}"'.format(name)
        if filename is not None:
            header += '; filename="{}"'.format(filename)
        header += "\r\n"
        if content_type:
            header += "Content-Type: {}\r\n".format(content_type)
        data = value.encode("utf-8") if isinstance(value, str) else value
        chunks.append(("--" + boundary + "\r\n" + header + "\r\n").encode("utf-8") + data + b"\r\n")
    chunks.append(("--" + boundary + "--\r\n").encode("utf-8"))
    return b"".join(chunks), "multipart/form-data; boundary=" + boundary


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


class Client:
    def __init__(self, base_url, cafile=None, timeout=30):
        self.base_url = base_url.rstrip("/")
        self.timeout = timeout
        self.token = None
        handlers = [_NoRedirect()]
        if cafile:
            handlers.append(urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=cafile)))
        self._opener = urllib.request.build_opener(*handlers)

    def request(self, method, path, body=None, content_type=None, headers=None, timeout=None):
        headers = dict(headers or {})
        if isinstance(body, (dict, list)):
            body, content_type = json.dumps(body).encode("utf-8"), "application/json"
        elif isinstance(body, str):
            body = body.encode("utf-8")
        if content_type:
            headers["Content-Type"] = content_type
        if self.token and "Authorization" not in headers:
            headers["Authorization"] = "Bearer " + self.token
        url = path if path.startswith("http") else self.base_url + path
        request = urllib.request.Request(url, data=body, method=method, headers=headers)
        try:
            with self._opener.open(request, timeout=timeout or self.timeout) as response:
                return Reply(response.status, response.headers, response.read())
        except urllib.error.HTTPError as error:
            return Reply(error.code, error.headers, error.read())

    def get(self, path, **kwargs):
        return self.request("GET", path, **kwargs)

    def put(self, path, body=None, **kwargs):
        return self.request("PUT", path, body, **kwargs)

    def post(self, path, body=None, **kwargs):
        return self.request("POST", path, body, **kwargs)

    def delete(self, path, **kwargs):
        return self.request("DELETE", path, **kwargs)

    def post_form(self, path, fields):
        return self.post(path, urllib.parse.urlencode(fields).encode("ascii"),
                         content_type="application/x-www-form-urlencoded")

    def send_multipart(self, method, path, parts):
        body, content_type = encode_multipart(parts)
        return self.request(method, path, body, content_type=content_type)

    def login(self, name, password):
        reply = self.post_form("/api/v1/token", {"grant_type": "password", "username": name, "password": password})
        if reply.status != 200:
            raise RuntimeError("login failed: {!r}".format(reply))
        self.token = reply.json()["access_token"]
        return reply.json()


def make_self_signed_certificate(folder, host="127.0.0.1"):
    """Writes cert.pem and key.pem for host (as IP address and DNS name) into folder; returns their paths."""
    import datetime
    import ipaddress
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, host)])
    alternative = [x509.DNSName(host)]
    try:
        alternative.append(x509.IPAddress(ipaddress.ip_address(host)))
    except ValueError:
        pass
    now = datetime.datetime.now(datetime.timezone.utc)
    certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
                   .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(minutes=5))
                   .not_valid_after(now + datetime.timedelta(days=2))
                   .add_extension(x509.SubjectAlternativeName(alternative), critical=False)
                   .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                   .sign(key, hashes.SHA256()))
    cert_path, key_path = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    with open(cert_path, "wb") as f:
        f.write(certificate.public_bytes(serialization.Encoding.PEM))
    with open(os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return cert_path, key_path
