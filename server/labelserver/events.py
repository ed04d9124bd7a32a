"""The per-project event stream: consecutive numbers from 1, and a bus that wakes waiting long polls."""

import json
import threading
import time

from .timeutil import iso_now

PROJECT_CHANGED = "1"
DATASET_ADDED = "2"
DATASET_CHANGED = "3"
DATASET_DELETED = "4"
DATASET_THUMBNAIL_CHANGED = "5"
LABELMAP_CHANGED = "6"
DATASET_LOCKED = "7"
DATASET_UNLOCKED = "8"
ANNOTATIONS_CHANGED = "9"
PROJECT_DELETED = "10"
PERMISSIONS_CHANGED = "12"

MAX_EVENTS_PER_ANSWER = 500


class EventBus:
    def __init__(self):
        self._cond = threading.Condition()
        self._generation = 0
        self._closed = False

    def notify(self):
        with self._cond:
            self._generation += 1
            self._cond.notify_all()

    def generation(self):
        with self._cond:
            return self._generation

    def wait_for_news(self, generation, timeout):
        with self._cond:
            self._cond.wait_for(lambda: self._closed or self._generation != generation, timeout)
            return not self._closed

    def close(self):
        with self._cond:
            self._closed = True
            self._cond.notify_all()


def append_event(tx, bus, project_id, event_type, data):
    """Adds the next event of the project inside the caller's transaction; waiting polls wake after the commit."""
    row = tx.one("SELECT COALESCE(MAX(timestamp), 0) + 1 AS next FROM events WHERE project_id = ?", (project_id,))
    timestamp = row["next"]
    tx.execute("INSERT INTO events (project_id, timestamp, type, data, created) VALUES (?, ?, ?, ?, ?)",
               (project_id, timestamp, event_type, json.dumps(data), iso_now()))
    tx.after_commit(bus.notify)
    return timestamp


def event_object(row, project_id):
    return {"timestamp": row["timestamp"], "type": row["type"], "data": json.loads(row["data"]),
            "project_id": project_id, "created": row["created"]}


def events_after(db, project_id, timepoint):
    with db.transaction() as tx:
        rows = tx.all("SELECT timestamp, type, data, created FROM events WHERE project_id = ? AND timestamp > ? "
                      "ORDER BY timestamp LIMIT ?", (project_id, timepoint, MAX_EVENTS_PER_ANSWER))
    return [event_object(row, project_id) for row in rows]


def latest_timestamp(db, project_id):
    with db.transaction() as tx:
        row = tx.one("SELECT COALESCE(MAX(timestamp), 0) AS latest FROM events WHERE project_id = ?", (project_id,))
    return row["latest"]


def poll(db, bus, project_id, timepoint, blocking, hold):
    """Events newer than timepoint; a blocking poll waits up to hold seconds for the first one."""
    deadline = time.monotonic() + hold
    while True:
        generation = bus.generation()
        events = events_after(db, project_id, timepoint)
        remaining = deadline - time.monotonic()
        if events or not blocking or remaining <= 0:
            return events
        if not bus.wait_for_news(generation, remaining):
            return []
