"""SQLite storage and the blob folder. One connection, serialised by a lock: the server is small, and a single
writer keeps event numbers consecutive without further care."""

import os
import shutil
import sqlite3
import threading
import uuid
from contextlib import contextmanager

from .files import PRIVATE_FILE, PRIVATE_FOLDER, restrict, write_atomically

SCHEMA = """
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    password_hash TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS projects (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    revision INTEGER NOT NULL DEFAULT 0,
    internal_data_storage INTEGER NOT NULL DEFAULT 1,
    external_data_storage TEXT NOT NULL DEFAULT '[]',
    meta_data TEXT NOT NULL DEFAULT '{}',
    instructions TEXT NOT NULL DEFAULT '',
    created_by INTEGER NOT NULL,
    deleted INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS layers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL REFERENCES projects(id),
    position INTEGER NOT NULL,
    name TEXT NOT NULL,
    type INTEGER NOT NULL,
    labels TEXT NOT NULL,
    labels_revision INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL REFERENCES projects(id),
    position INTEGER NOT NULL,
    type_ INTEGER NOT NULL,
    name TEXT NOT NULL,
    color TEXT NOT NULL,
    readonly INTEGER NOT NULL,
    enum_values TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS permissions (
    project_id INTEGER NOT NULL REFERENCES projects(id),
    user_id INTEGER NOT NULL REFERENCES users(id),
    can_delete INTEGER NOT NULL,
    can_edit_config INTEGER NOT NULL,
    can_add_data INTEGER NOT NULL,
    can_edit_data INTEGER NOT NULL,
    can_delete_data INTEGER NOT NULL,
    can_annotate INTEGER NOT NULL,
    PRIMARY KEY (project_id, user_id)
);
CREATE TABLE IF NOT EXISTS datasets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id INTEGER NOT NULL REFERENCES projects(id),
    name TEXT NOT NULL,
    comments TEXT NOT NULL DEFAULT '',
    readonly INTEGER NOT NULL DEFAULT 0,
    import_time TEXT NOT NULL,
    last_modified TEXT NOT NULL,
    data_source TEXT NOT NULL,
    meta_data TEXT NOT NULL,
    tags TEXT NOT NULL,
    file_blob TEXT,
    file_name TEXT,
    thumbnail_blob TEXT,
    series_instance_uid TEXT NOT NULL DEFAULT '',
    instance_uids TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS datasets_by_project ON datasets(project_id);
CREATE TABLE IF NOT EXISTS locks (
    dataset_id INTEGER PRIMARY KEY REFERENCES datasets(id),
    user_id INTEGER NOT NULL,
    token TEXT NOT NULL,
    expires_at REAL NOT NULL,
    locked_at REAL
);
CREATE TABLE IF NOT EXISTS labelmaps (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    dataset_id INTEGER NOT NULL REFERENCES datasets(id),
    layer_id INTEGER NOT NULL,
    version INTEGER NOT NULL,
    name TEXT NOT NULL,
    is_empty INTEGER NOT NULL,
    file_blob TEXT NOT NULL,
    thumbnail_blob TEXT,
    creator_id INTEGER NOT NULL,
    last_modified TEXT NOT NULL,
    project_revision INTEGER NOT NULL,
    UNIQUE (dataset_id, layer_id, version)
);
CREATE TABLE IF NOT EXISTS annotations (
    dataset_id INTEGER NOT NULL REFERENCES datasets(id),
    layer_id INTEGER NOT NULL,
    data TEXT NOT NULL,
    last_modified TEXT NOT NULL,
    PRIMARY KEY (dataset_id, layer_id)
);
CREATE TABLE IF NOT EXISTS events (
    project_id INTEGER NOT NULL,
    timestamp INTEGER NOT NULL,
    type TEXT NOT NULL,
    data TEXT NOT NULL,
    created TEXT NOT NULL,
    PRIMARY KEY (project_id, timestamp)
);
CREATE TABLE IF NOT EXISTS instruction_files (
    project_id INTEGER NOT NULL REFERENCES projects(id),
    name TEXT NOT NULL,
    blob TEXT NOT NULL,
    content_type TEXT NOT NULL,
    PRIMARY KEY (project_id, name)
);
CREATE TABLE IF NOT EXISTS refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id),
    client_id TEXT NOT NULL,
    expires_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS authorization_codes (
    code_hash TEXT PRIMARY KEY,
    client_id TEXT NOT NULL,
    redirect_uri TEXT NOT NULL,
    code_challenge TEXT NOT NULL,
    user_id INTEGER NOT NULL REFERENCES users(id),
    expires_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS device_codes (
    code_hash TEXT PRIMARY KEY,
    user_code TEXT NOT NULL UNIQUE,
    client_id TEXT NOT NULL,
    expires_at REAL NOT NULL,
    user_id INTEGER
);
"""


BLOB_COLUMNS = (("datasets", "file_blob"), ("datasets", "thumbnail_blob"), ("labelmaps", "file_blob"),
                ("labelmaps", "thumbnail_blob"), ("instruction_files", "blob"))


def referenced_blobs(tx):
    return {row[0] for table, column in BLOB_COLUMNS
            for row in tx.all("SELECT {} FROM {} WHERE {} IS NOT NULL".format(column, table, column))}


class Transaction:
    def __init__(self, conn):
        self.conn = conn
        self._after_commit = []

    def execute(self, sql, params=()):
        return self.conn.execute(sql, params)

    def one(self, sql, params=()):
        return self.conn.execute(sql, params).fetchone()

    def all(self, sql, params=()):
        return self.conn.execute(sql, params).fetchall()

    def after_commit(self, action):
        self._after_commit.append(action)


class Database:
    def __init__(self, path):
        # SQLite gives its -wal and -shm files the rights of the database file.
        os.close(os.open(path, os.O_WRONLY | os.O_CREAT, PRIVATE_FILE))
        for existing in (path, path + "-wal", path + "-shm"):
            if os.path.lexists(existing):
                restrict(existing)
        self._conn = sqlite3.connect(path, check_same_thread=False, isolation_level=None)
        self._conn.row_factory = sqlite3.Row
        self._lock = threading.RLock()
        self._local = threading.local()
        self._conn.execute("PRAGMA journal_mode=WAL")
        self._conn.execute("PRAGMA synchronous=FULL")
        self._conn.execute("PRAGMA foreign_keys=ON")
        self._conn.executescript(SCHEMA)
        self._add_missing_columns()

    def _add_missing_columns(self):
        """Columns added after a database was first made: its existing rows read them as NULL."""
        for table, column, kind in (("locks", "locked_at", "REAL"),):
            present = {row["name"] for row in self._conn.execute("PRAGMA table_info({})".format(table))}
            if column not in present:
                self._conn.execute("ALTER TABLE {} ADD COLUMN {} {}".format(table, column, kind))

    @contextmanager
    def transaction(self):
        """One atomic unit of work; actions registered with after_commit run once it is committed.
        A transaction opened inside another one on the same thread joins it."""
        outer = getattr(self._local, "tx", None)
        if outer is not None:
            yield outer
            return
        with self._lock:
            tx = Transaction(self._conn)
            self._local.tx = tx
            try:
                self._conn.execute("BEGIN IMMEDIATE")
                try:
                    yield tx
                    self._conn.execute("COMMIT")
                except BaseException:
                    self._conn.execute("ROLLBACK")
                    raise
            finally:
                self._local.tx = None
        for action in tx._after_commit:
            action()

    def close(self):
        with self._lock:
            self._conn.close()


class BlobStore:
    """Uploaded bytes live in owner-only files with generated names; names from clients never reach the file
    system."""

    def __init__(self, folder):
        self._folder = folder
        os.makedirs(folder, mode=PRIVATE_FOLDER, exist_ok=True)
        restrict(folder, PRIVATE_FOLDER)

    @staticmethod
    def is_blob_name(name):
        return len(name) == 32 and all(c in "0123456789abcdef" for c in name)

    def path(self, name):
        if not name or not self.is_blob_name(name):
            raise ValueError("invalid blob name")
        return os.path.join(self._folder, name)

    def put(self, content):
        """Stores bytes, or what a readable stream gives; returns the new blob's name."""
        name = uuid.uuid4().hex
        if isinstance(content, bytes):
            write_atomically(self.path(name), lambda f: f.write(content))
        else:
            write_atomically(self.path(name), lambda f: shutil.copyfileobj(content, f, 1 << 20))
        return name

    def put_all(self, contents):
        """Stores each of contents (see put; None stores nothing and gives None); returns their names. When one
        fails, those stored before it are removed again."""
        names = []
        try:
            for content in contents:
                names.append(None if content is None else self.put(content))
        except BaseException:
            for name in names:
                self.delete(name)
            raise
        return names

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def delete(self, name):
        if name:
            try:
                os.unlink(self.path(name))
            except FileNotFoundError:
                pass

    def remove_leftovers(self, referenced):
        """For the start, before any request: removes "*.part" files of writes that a crash interrupted and blobs
        that no record refers to (the record's transaction failed or the removal after it did not happen), and
        keeps the rest owner-only. Returns the number of files removed."""
        removed = 0
        for entry in os.scandir(self._folder):
            if not entry.is_file(follow_symlinks=False):
                continue
            if entry.name.endswith(".part") or (self.is_blob_name(entry.name) and entry.name not in referenced):
                os.unlink(entry.path)
                removed += 1
            elif self.is_blob_name(entry.name):
                restrict(entry.path)
        return removed
