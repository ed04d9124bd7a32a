#!/usr/bin/python3
"""A minimal HTTP/1.1 file server on 127.0.0.1 for the request benchmark.

GET /<name> sends the file <name> of the root folder with sendfile(2); POST and PUT read the whole body into a
buffer and answer {"received": <bytes>, "complete": <the multipart body ends with its closing boundary>}.
It prints "LISTENING http://127.0.0.1:<port>" once it listens and stops on SIGTERM. The server is kept this small
so that its own work per byte is far below the clients': the benchmark compares clients, not servers.
"""

import argparse
import http.server
import json
import os
import re
import signal
import sys

CHUNK = 4 * 1024 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        name = self.path.lstrip("/")
        path = os.path.join(self.server.root, name)
        if not re.fullmatch(r"[A-Za-z0-9._-]+", name) or not os.path.isfile(path):
            self.answer(404, {"detail": "Not Found"})
            return
        with open(path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.connection.sendfile(f)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        view = memoryview(bytearray(CHUNK))
        received = 0
        tail = b""
        while received < length:
            n = self.rfile.readinto(view[:min(CHUNK, length - received)])
            if not n:
                break
            received += n
            tail = (tail + bytes(view[max(0, n - 128):n]))[-128:]
        boundary = re.search(r"boundary=([^;]+)", self.headers.get("Content-Type", ""))
        complete = received == length and boundary is not None and \
            tail.rstrip(b"\r\n").endswith(b"--" + boundary.group(1).strip('"').encode() + b"--")
        self.answer(201, {"received": received, "complete": complete})

    do_PUT = do_POST

    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    options = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.root = options.root
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("LISTENING http://127.0.0.1:%d" % server.server_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
