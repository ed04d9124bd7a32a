"""Errors that become HTTP answers with a JSON body {"detail": ...}."""


class ApiError(Exception):
    def __init__(self, status, detail, headers=None):
        super().__init__(detail if isinstance(detail, str) else repr(detail))
        self.status = status
        self.detail = detail
        self.headers = headers or {}


def invalid(loc, msg):
    """A 422 answer in the form the client turns into "loc/loc: msg" lines."""
    return ApiError(422, [{"loc": [str(part) for part in loc], "msg": msg, "type": "value_error"}])


def not_found(what="Not found"):
    return ApiError(404, what)


def forbidden(what="You do not have the permission for this operation"):
    return ApiError(403, what)


def conflict(what):
    return ApiError(409, what)


class OAuthError(Exception):
    """An error of the token endpoints, answered in the OAuth 2 form."""

    def __init__(self, error, description, status=400):
        super().__init__(description)
        self.error = error
        self.description = description
        self.status = status
