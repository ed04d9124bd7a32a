#!/usr/bin/python3
"""Answers the requests that open a remote project of N datasets, for the remote-project benchmark.

It serves one project (id 1) with one label-map layer and one bool tag, N dataset records shaped like the labels
server's, no locks and no events; everything is encoded once at start. With --listing it also writes the dataset
listing to that file, so that the benchmark can time json.loads of the same bytes. With --download FILE every
dataset's image download answers with that file (an .oxf), sent with sendfile(2). Prints
"LISTENING http://127.0.0.1:<port>" once it listens and stops on SIGTERM.
"""

import argparse
import http.server
import json
import os
import signal
import sys


def dataset(number):
    return {"id": number, "project_id": 1, "name": "case %d" % number, "comments": "", "readonly": False,
            "import_time": "2026-01-01T00:00:00.000Z", "last_modified": "2026-01-02T00:00:00.000Z",
            "data_source": {"external_storage_id": -1, "path": "", "loader": "IO.OmbrelixFileIo",
                            "loader_options": {}, "image_index": 0, "hash": ""},
            "meta_data": {"dimensions": {"width": 512, "height": 512, "slices": 120, "channels": 1},
                          "spacing": {"x": 0.7, "y": 0.7, "z": 2.5}, "modality": "CT", "image_number": 1,
                          "byte_size": 62914560, "pixel_type": 5122, "shift": 0.0, "scale": 1.0,
                          "grouping": ["P%d|||Patient %d" % (number // 20, number // 20), "S%d|||Study" % (number // 4),
                                       "E%d|||Series" % number]},
            "annotated_layers": [21] if number % 3 == 0 else [],
            "tags": [{"id": 31, "name": "reviewed", "value": number % 2 == 0}],
            "locked": False, "has_file": True}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--datasets", type=int, required=True)
    parser.add_argument("--listing")
    parser.add_argument("--download")
    args = parser.parse_args()

    project = {"id": 1, "name": "Bench", "revision": 1, "internal_data_storage": True, "external_data_storage": [],
               "meta_data": {}, "tags": [{"id": 31, "type_": 0, "name": "reviewed", "color": "#123456",
                                          "readonly": False, "values": []}],
               "layers": [{"id": 21, "type": 0, "name": "Organs",
                           "dadoru": [{"id": 1, "name": "Liver", "color": "#ff0000", "value": 1}]}]}
    listing = json.dumps([dataset(n) for n in range(1, args.datasets + 1)]).encode()
    if args.listing:
        with open(args.listing, "wb") as f:
            f.write(listing)
    prefix = "/api/v1/projects/1"
    answers = {
        "/api/v1/info": json.dumps({"name": "Bench", "version": "1.4.0", "version_warnings": [],
                                    "supported_data_source_loaders": ["IO.OmbrelixFileIo"]}).encode(),
        prefix: json.dumps(project).encode(),
        prefix + "/latest_event_timestamp": b"0",
        prefix + "/user/me": json.dumps({"user_id": 1, "can_delete": True, "can_edit_config": True,
                                         "can_add_data": True, "can_edit_data": True, "can_delete_data": True,
                                         "can_annotate": True}).encode(),
        prefix + "/datasets": listing,
        prefix + "/locks": b"[]",
    }

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body go out in two writes: with Nagle's algorithm the body would wait for the client's delayed
        # acknowledgement of the headers (40 ms on Linux), which servers in production avoid.
        disable_nagle_algorithm = True

        def log_message(self, *unused):
            pass

        def do_GET(self):
            path = self.path.split("?")[0]
            if args.download and path.startswith(prefix + "/datasets/") and path.endswith("/download"):
                with open(args.download, "rb") as image:
                    size = os.fstat(image.fileno()).st_size
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Length", str(size))
                    self.end_headers()
                    self.wfile.flush()
                    sent = 0
                    while sent < size:
                        sent += os.sendfile(self.connection.fileno(), image.fileno(), sent, size - sent)
                return
            body = answers.get(path)
            self.send_response(200 if body is not None else 404)
            body = body if body is not None else b'{"detail": "Not Found"}'
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    signal.signal(signal.SIGTERM, lambda *unused: sys.exit(0))
    print("LISTENING http://127.0.0.1:%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
