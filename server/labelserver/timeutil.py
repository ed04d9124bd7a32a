from datetime import datetime, timezone


def iso_now():
    """UTC time as ISO 8601 with milliseconds, the form the client parses."""
    return iso_time(datetime.now(timezone.utc).timestamp())


def iso_time(seconds):
    """A time.time() value in the form of iso_now."""
    return datetime.fromtimestamp(seconds, timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")
