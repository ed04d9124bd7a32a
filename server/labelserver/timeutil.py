from datetime import datetime, timezone


def iso_now():
    """UTC time as ISO 8601 with milliseconds, the form the client parses."""
    return datetime.now(timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")
