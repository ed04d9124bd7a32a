#!/usr/bin/env python3
"""ML model-server stand-in: serves a model catalogue "ai_models.json" and the model files named in it.

  model_server.py publish --root DIR --name NAME --version X.Y.Z --model FILE --config FILE [--store-key-file F]
  model_server.py serve --root DIR [--host H] [--port P] [--cert PEM --key PEM] [--signing-key F] [--chunk-delay S]

See server/README.md.
"""
import argparse
import ctypes
import ctypes.util
import hashlib
import http.server
import json
import os
import re
import shutil
import signal
import ssl
import sys
import time
import urllib.parse

PLAIN_NAME = re.compile(r"^[A-Za-z0-9_-][A-Za-z0-9._-]*$")
CATALOGUE = "ai_models.json"


def read_hex_file(path, size):
    with open(path, encoding="ascii") as f:
        raw = bytes.fromhex(f.read().strip())
    if len(raw) != size:
        sys.exit(f"{path}: expected {size} bytes as hexadecimal digits")
    return raw


def encipher(data, key):
    """XSalsa20-Poly1305 box of libsodium, nonce first: the layout the client deciphers."""
    sodium = ctypes.CDLL(ctypes.util.find_library("sodium") or "libsodium.so.23")
    if sodium.sodium_init() < 0:
        sys.exit("libsodium cannot start")
    nonce = os.urandom(24)
    box = ctypes.create_string_buffer(len(data) + 16)
    if sodium.crypto_secretbox_easy(box, data, ctypes.c_ulonglong(len(data)), nonce, key) != 0:
        sys.exit("enciphering failed")
    return nonce + box.raw


def murmur64(data, seed=0):
    """MurmurHash64A of the bytes (little-endian words): the "model_hash" the client checks."""
    m, r, mask = 0xC6A4A7935BD1E995, 47, (1 << 64) - 1
    h = (seed ^ (len(data) * m)) & mask
    whole = len(data) // 8 * 8
    for i in range(0, whole, 8):
        k = int.from_bytes(data[i:i + 8], "little") * m & mask
        k ^= k >> r
        k = k * m & mask
        h = (h ^ k) * m & mask
    tail = data[whole:]
    if tail:
        h = (h ^ int.from_bytes(tail, "little")) * m & mask
    h ^= h >> r
    h = h * m & mask
    return h ^ (h >> r)


def publish(args):
    os.makedirs(args.root, exist_ok=True)
    key = read_hex_file(args.store_key_file, 32) if args.store_key_file else None
    entry = {"model_name": args.name, "model_version": args.version}
    for option, name_key, digest_key in ((args.model, "model_file_name", "model_sha256"), (args.config, "config_name", "config_sha256")):
        name = os.path.basename(option)
        if not PLAIN_NAME.match(name):
            sys.exit(f"{name}: file names must be plain names of letters, digits, '.', '_' and '-'")
        with open(option, "rb") as f:
            data = f.read()
        served = encipher(data, key) if key else data
        with open(os.path.join(args.root, name), "wb") as f:
            f.write(served)
        entry[name_key] = name
        entry[digest_key] = hashlib.sha256(served).hexdigest()
        if name_key == "model_file_name":
            entry["model_size_kB"] = max(1, (len(data) + 1023) // 1024)
            entry["model_hash"] = murmur64(data)
    entry["model_acknowledgments"] = json.loads(args.acknowledgments) if args.acknowledgments else None
    path = os.path.join(args.root, CATALOGUE)
    catalogue = {"version": 1, "models": []}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            catalogue = json.load(f)
    catalogue["models"] = [m for m in catalogue["models"] if m.get("model_file_name") != entry["model_file_name"]] + [entry]
    with open(path + ".new", "w", encoding="utf-8") as f:
        json.dump(catalogue, f, indent=4, sort_keys=True)
    os.replace(path + ".new", path)
    print(json.dumps(entry, sort_keys=True))


def sign(message, seed):
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    return Ed25519PrivateKey.from_private_bytes(seed).sign(message)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        name = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path.lstrip("/"))
        server = self.server
        signature = name == CATALOGUE + ".sig"
        if signature and server.seed is None:
            return self.send(404, b"")
        served = CATALOGUE if signature else name
        if not PLAIN_NAME.match(served) or served.endswith((".temp", ".old")):
            return self.send(404, b"")
        try:
            with open(os.path.join(server.root, served), "rb") as f:
                data = f.read()
        except OSError:
            return self.send(404, b"")
        if signature:
            return self.send(200, sign(data, server.seed))
        self.send(200, data, chunked_delay=server.chunk_delay if name != CATALOGUE else 0)

    def send(self, status, data, chunked_delay=0):
        self.send_response(status)
        self.send_header("Content-Type", "application/json" if self.path.endswith(".json") else "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            for start in range(0, len(data), 65536):
                self.wfile.write(data[start:start + 65536])
                self.wfile.flush()
                if chunked_delay:
                    time.sleep(chunked_delay)
        except (BrokenPipeError, ConnectionResetError):
            pass


def serve(args):
    server = http.server.ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    server.root = args.root
    server.seed = read_hex_file(args.signing_key, 32) if args.signing_key else None
    server.chunk_delay = args.chunk_delay
    scheme = "http"
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        scheme = "https"
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    host, port = server.server_address[:2]
    print(f"LISTENING {scheme}://{host}:{port}", flush=True)
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("publish", help="add or replace a model in the catalogue")
    p.add_argument("--root", required=True)
    p.add_argument("--name", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--model", required=True)
    p.add_argument("--config", required=True)
    p.add_argument("--store-key-file", help="encipher the files with this 32-byte key (64 hexadecimal digits)")
    p.add_argument("--acknowledgments", help="JSON value of the model's credits")
    s = commands.add_parser("serve", help="serve the catalogue and the files")
    s.add_argument("--root", required=True)
    s.add_argument("--host", default="127.0.0.1")
    s.add_argument("--port", type=int, default=0)
    s.add_argument("--cert")
    s.add_argument("--key")
    s.add_argument("--signing-key", help="Ed25519 seed (64 hexadecimal digits): serve ai_models.json.sig")
    s.add_argument("--chunk-delay", type=float, default=0.0, help="seconds between 64 KiB pieces of model files")
    args = parser.parse_args()
    if args.command == "serve" and bool(args.cert) != bool(args.key):
        parser.error("--cert and --key go together")
    publish(args) if args.command == "publish" else serve(args)


if __name__ == "__main__":
    main()
