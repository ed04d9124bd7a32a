#!/usr/bin/env python3
"""Starts the labels-server stand-in.

    python3 server/labels_server.py --host 127.0.0.1 --port 0 --data <folder> [--cert <pem> --key <pem>]
                                    [--users <file.json> | --users -] [--test-mode]

Once it listens it prints one line "LISTENING <scheme>://<host>:<port>" to standard output.
"""

import argparse
import logging
import os
import signal
import ssl
import sys
import threading

from werkzeug.serving import make_server

from labelserver.app import Services, create_app
from labelserver.auth import (TokenService, UserSpec, forget_expired, load_signing_key, read_users_file,
                             upsert_users)
from labelserver.datasets import expire_locks
from labelserver.events import EventBus
from labelserver.faults import FaultInjector
from labelserver.passwords import hash_password
from labelserver.files import PRIVATE_FOLDER
from labelserver.settings import Settings
from labelserver.store import BlobStore, Database, referenced_blobs


class LazyHandshakeContext:
    """Leaves the TLS handshake to the request's own thread instead of the accepting one, so that a client that
    connects and stays silent cannot hold up everyone else."""

    def __init__(self, context):
        self._context = context

    def wrap_socket(self, sock, server_side=True, **_):
        return self._context.wrap_socket(sock, server_side=server_side, do_handshake_on_connect=False)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Stand-in for the labels server and its OpenID Connect authority.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--data", help="folder of the database and the stored files (created when missing)")
    parser.add_argument("--cert", help="PEM certificate (chain) for HTTPS")
    parser.add_argument("--key", help="PEM private key for HTTPS")
    parser.add_argument("--user", action="append", default=[], metavar="NAME:PASSWORD",
                        help="create the user, or set its password (repeatable); other local users can read the "
                             "password in the process list, prefer --users")
    parser.add_argument("--users", metavar="FILE", help="JSON file of users, - for standard input (see README.md)")
    parser.add_argument("--test-mode", action="store_true",
                        help="approve device codes at once; enable /test/faults and /test/config")
    parser.add_argument("--event-hold", type=float, default=25.0, help="seconds a blocking event poll waits")
    parser.add_argument("--lock-duration", type=int, default=180, help="seconds a dataset lock lives")
    parser.add_argument("--token-lifetime", type=int, default=300, help="seconds an access token is valid")
    parser.add_argument("--max-upload-mb", type=int, default=4096,
                        help="largest upload of a dataset or label map, in MiB")
    parser.add_argument("--no-oidc", action="store_true", help="offer the password login only")
    parser.add_argument("--client-id", default="ombrelix-dadoru", help="client identifier of the device flow")
    parser.add_argument("--log-requests", action="store_true", help="log every request to standard error")
    parser.add_argument("--hash-password", action="store_true",
                        help="read a password from standard input, print its hash for a users file, and exit")
    arguments = parser.parse_args(argv)
    if not arguments.hash_password and not arguments.data:
        parser.error("--data is required")
    if bool(arguments.cert) != bool(arguments.key):
        parser.error("--cert and --key go together")
    for name in ("event_hold", "lock_duration", "token_lifetime"):
        try:
            Settings.check(name, getattr(arguments, name))
        except ValueError as error:
            parser.error("--{} {}".format(name.replace("_", "-"), error))
    if arguments.max_upload_mb < 1:
        parser.error("--max-upload-mb must be 1 or more")
    return arguments


def main(argv):
    arguments = parse_arguments(argv)
    if arguments.hash_password:
        print(hash_password(sys.stdin.readline().rstrip("\n")))
        return 0
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr, format="%(asctime)s %(name)s: %(message)s")
    logging.getLogger("werkzeug").setLevel(logging.INFO if arguments.log_requests else logging.WARNING)

    try:
        users = [UserSpec.from_option(text) for text in arguments.user]
        if arguments.users:
            users += read_users_file(arguments.users)
    except (OSError, ValueError) as error:
        print("labels_server: " + str(error), file=sys.stderr)
        return 2

    os.makedirs(arguments.data, mode=PRIVATE_FOLDER, exist_ok=True)
    settings = Settings(test_mode=arguments.test_mode, event_hold=arguments.event_hold,
                        lock_duration=arguments.lock_duration, token_lifetime=arguments.token_lifetime,
                        oidc=not arguments.no_oidc, client_id=arguments.client_id,
                        max_upload_bytes=arguments.max_upload_mb * 1024 * 1024)
    if arguments.test_mode:
        settings.device_poll_interval = 1
    db = Database(os.path.join(arguments.data, "labels.sqlite3"))
    upsert_users(db, users)
    blobs = BlobStore(os.path.join(arguments.data, "blobs"))
    with db.transaction() as tx:
        removed = blobs.remove_leftovers(referenced_blobs(tx))
    if removed:
        logging.getLogger("labelserver").warning("removed %d stored files that no record refers to", removed)
    bus = EventBus()
    services = Services(db, blobs, bus, TokenService(db, load_signing_key(arguments.data), settings), settings,
                        FaultInjector())

    ssl_context = None
    if arguments.cert:
        ssl_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ssl_context.load_cert_chain(arguments.cert, arguments.key)
        ssl_context = LazyHandshakeContext(ssl_context)
    server = make_server(arguments.host, arguments.port, create_app(services), threaded=True,
                         ssl_context=ssl_context)

    stopping = threading.Event()

    def sweep():
        # Expired locks are announced as unlock events even when nobody asks about them.
        rounds = 0
        while not stopping.wait(1.0):
            rounds += 1
            try:
                with db.transaction() as tx:
                    expire_locks(tx, bus)
                    if rounds % 60 == 0:
                        forget_expired(tx)
            except Exception:
                logging.getLogger("labelserver").exception("lock sweep failed")

    def stop(*_):
        stopping.set()
        bus.close()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    threading.Thread(target=sweep, name="lock-sweeper", daemon=True).start()

    host = arguments.host if ":" not in arguments.host else "[" + arguments.host + "]"
    print("LISTENING {}://{}:{}".format("https" if ssl_context else "http", host, server.server_port), flush=True)
    try:
        # The loop looks for a shutdown request between waits: short waits let a stop (SIGTERM) end at once.
        server.serve_forever(poll_interval=0.05)
    finally:
        stopping.set()
        bus.close()
        server.server_close()
        db.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
