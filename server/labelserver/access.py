"""What a route needs before its body is read: a login, rights in the project named by the path, and a body no larger
than the route takes."""

from dataclasses import dataclass

from werkzeug.exceptions import RequestEntityTooLarge

SMALL_BODY = 64 * 1024                # login forms, test switches, and requests that carry no body
MAX_JSON_BYTES = 16 * 1024 * 1024     # JSON records, instructions and their files, thumbnails
DISCARDED_BODY = 1024 * 1024          # a refused body up to this size is read: the client surely sees the answer


@dataclass(frozen=True)
class Access:
    login: bool = True
    rights: tuple = ()                # any one of them; () lets every member of the project in
    body: int = SMALL_BODY
    upload: bool = False              # the body may be as large as the server's upload limit
    include_deleted: bool = False     # members may still use the route on a deleted project

    def body_limit(self, settings):
        return settings.max_upload_bytes if self.upload else self.body


def access(**policy):
    """Declares the Access of a view function; routes without one need a login and take small bodies."""
    def mark(view):
        view.access = Access(**policy)
        return view
    return mark


class CappedInput:
    """The input of a chunked body, which has no length to check beforehand: reading past the cap answers 413."""

    def __init__(self, stream, limit):
        self._stream = stream
        self._left = limit

    def _take(self, data):
        self._left -= len(data)
        if self._left < 0:
            raise RequestEntityTooLarge()
        return data

    def read(self, size=-1):
        if size is None or size < 0:
            chunks = []
            while True:
                chunk = self.read(1 << 16)
                if not chunk:
                    return b"".join(chunks)
                chunks.append(chunk)
        return self._take(self._stream.read(min(size, self._left + 1)))

    def readline(self, size=-1):
        limit = self._left + 1 if size is None or size < 0 else min(size, self._left + 1)
        return self._take(self._stream.readline(limit))
