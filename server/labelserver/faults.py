"""Test-mode fault injection: requests whose path matches a rule are delayed and/or answered with a given status
and body instead of being served."""

import re
import threading

try:
    from re import _constants as sre, _parser as sre_parse
except ImportError:  # Python before 3.11
    import sre_constants as sre
    import sre_parse

_REPEATS = {sre.MAX_REPEAT, sre.MIN_REPEAT, getattr(sre, "POSSESSIVE_REPEAT", sre.MAX_REPEAT)}


def _backtracks(items, repeated=False):
    """Whether a parsed pattern repeats a part that itself repeats or has alternatives, like (a+)+ or (a|ab)*: such
    patterns can take exponential time on a path that almost matches. The regular-expression engine holds the
    interpreter lock while it matches, so one of them would stall every request of the server."""
    for op, argument in items:
        if op in _REPEATS:
            _, most, body = argument
            if most > 1 and repeated:
                return True
            if _backtracks(body, repeated or most > 1):
                return True
        elif op == sre.BRANCH:
            if repeated or any(_backtracks(branch, repeated) for branch in argument[1]):
                return True
        elif op == sre.SUBPATTERN:
            if _backtracks(argument[-1], repeated):
                return True
        elif op in (sre.ASSERT, sre.ASSERT_NOT):
            if _backtracks(argument[1], repeated):
                return True
        elif op == getattr(sre, "ATOMIC_GROUP", None):
            if _backtracks(argument, repeated):
                return True
        elif op == sre.GROUPREF_EXISTS:
            if any(_backtracks(branch, repeated) for branch in argument[1:] if branch is not None):
                return True
    return False

from .errors import invalid
from .records import is_number, whole_number


class Fault:
    def __init__(self, spec):
        if not isinstance(spec, dict):
            raise invalid(["body"], "must be a JSON object")
        unknown = set(spec) - {"route", "status", "delay", "body", "count", "content_type", "method", "cut", "reset", "hold"}
        if unknown:
            raise invalid(["body", sorted(unknown)[0]], "unknown key")
        route = spec.get("route")
        if not isinstance(route, str) or not route:
            raise invalid(["body", "route"], "must be a regular expression")
        try:
            self.route = re.compile(route)
            parsed = sre_parse.parse(route)
        except re.error as error:
            raise invalid(["body", "route"], "is not a regular expression: {}".format(error))
        if _backtracks(parsed):
            raise invalid(["body", "route"], "repeats a part that repeats or has alternatives, which can take "
                                             "too long to match")
        self.status = spec.get("status")
        if self.status is not None and (whole_number(self.status) is None or not 100 <= self.status <= 599):
            raise invalid(["body", "status"], "must be an HTTP status")
        self.delay = spec.get("delay", 0)
        if not is_number(self.delay) or not 0 <= self.delay <= 3600:
            raise invalid(["body", "delay"], "must be seconds from 0 to 3600")
        self.body = spec.get("body", "")
        if not isinstance(self.body, str):
            raise invalid(["body", "body"], "must be a text")
        self.content_type = spec.get("content_type", "application/json")
        if not isinstance(self.content_type, str) or "\n" in self.content_type or "\r" in self.content_type:
            raise invalid(["body", "content_type"], "must be a text")
        self.method = spec.get("method")
        if self.method is not None and not isinstance(self.method, str):
            raise invalid(["body", "method"], "must be a text")
        self.cut = spec.get("cut")
        if self.cut is not None and (not is_number(self.cut) or not 0 <= self.cut < 1):
            raise invalid(["body", "cut"], "must be a fraction from 0 to below 1")
        if self.cut is not None and self.status is not None:
            raise invalid(["body", "cut"], "cuts the real answer: give no status with it")
        self.reset = spec.get("reset")
        if self.reset not in (None, "before", "after"):
            raise invalid(["body", "reset"], "must be \"before\" or \"after\"")
        if self.reset is not None and self.status is not None:
            raise invalid(["body", "reset"], "leaves no answer for a status")
        self.hold = spec.get("hold", 0)
        if not is_number(self.hold) or not 0 <= self.hold <= 3600:
            raise invalid(["body", "hold"], "must be seconds from 0 to 3600")
        if self.hold and self.status is not None:
            raise invalid(["body", "hold"], "holds the real answer: give no status with it")
        count = spec.get("count")
        if count is not None and (whole_number(count) is None or count < 1):
            raise invalid(["body", "count"], "must be 1 or more")
        self.remaining = count  # None: until DELETE /test/faults


class FaultInjector:
    def __init__(self):
        self._faults = []
        self._lock = threading.Lock()

    def add(self, spec):
        fault = Fault(spec)
        with self._lock:
            self._faults.append(fault)
            return len(self._faults)

    def clear(self):
        with self._lock:
            self._faults.clear()

    def take(self, method, path_and_query):
        """The first rule that matches, counted as used once. Rules are matched outside the lock, so that matching
        holds up no other request's use of the rules."""
        with self._lock:
            faults = list(self._faults)
        for fault in faults:
            if fault.method is not None and fault.method.upper() != method:
                continue
            if not fault.route.search(path_and_query):
                continue
            with self._lock:
                if fault not in self._faults:
                    continue  # used up or cleared meanwhile
                if fault.remaining is not None:
                    fault.remaining -= 1
                    if fault.remaining == 0:
                        self._faults.remove(fault)
            return fault
        return None
