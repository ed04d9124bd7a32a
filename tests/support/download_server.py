"""A loopback HTTP server for download tests.

Reads its routes as JSON from standard input: {"<path>": {"file": <path of the body>, "disposition": <header value>,
"status": <code>, "json": <object sent as an application/json body>, "redirect": <URL>, "announce": <the
Content-Length sent instead of the body's, for a server that sends more or less than it announced>}}, every key but
the path optional; the connection closes after each answer. Serves GET requests of those paths (the query is ignored for the lookup) and answers 404 otherwise.
GET /_requests answers the requests received so far as a JSON list of {"path": <path with query>, "authorization":
<header value or null>}. Prints the port it listens on, then serves until it is killed.
"""

import http.server
import json
import sys
import threading
import urllib.parse

routes = json.load(sys.stdin)
received = []
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, headers, announce=None):
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body) if announce is None else announce))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/_requests":
            with lock:
                body = json.dumps(received).encode()
            self.answer(200, body, {"Content-Type": "application/json"})
            return
        with lock:
            received.append({"path": self.path, "authorization": self.headers.get("Authorization")})
        route = routes.get(path)
        if route is None:
            self.answer(404, b"not found", {"Content-Type": "text/plain"})
            return
        headers = {}
        body = b""
        if "redirect" in route:
            headers["Location"] = route["redirect"]
        if "disposition" in route:
            headers["Content-Disposition"] = route["disposition"]
        if "file" in route:
            with open(route["file"], "rb") as source:
                body = source.read()
            headers["Content-Type"] = "application/octet-stream"
        if "json" in route:
            body = json.dumps(route["json"]).encode()
            headers["Content-Type"] = "application/json"
        self.answer(route.get("status", 302 if "redirect" in route else 200), body, headers, route.get("announce"))


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
