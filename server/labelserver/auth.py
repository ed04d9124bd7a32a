"""Users, signed access tokens, refresh tokens and device codes."""

import base64
import hashlib
import ipaddress
import json
import logging
import os
import re
import secrets
import sys
import time
import urllib.parse
import uuid

import jwt

from .errors import ApiError, OAuthError
from .files import restrict, write_atomically
from .passwords import burn_time, hash_password, is_password_hash, verify_password

ISSUER = "zezove-divera"
USER_NAME = re.compile(r"^[A-Za-z0-9._@-]{1,64}$")
KEY_ENVIRONMENT = "LABELS_SERVER_SIGNING_KEY"
DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code"
CODE_GRANT = "authorization_code"
# PKCE (RFC 7636): the verifier's alphabet and length, and the S256 challenge's form.
_CODE_VERIFIER = re.compile(r"^[A-Za-z0-9._~-]{43,128}$")
_CODE_CHALLENGE = re.compile(r"^[A-Za-z0-9_-]{43}$")
_USER_CODE_ALPHABET = "BCDFGHJKLMNPQRSTVWXZ"


def _digest(secret):
    return hashlib.sha256(secret.encode("utf-8")).hexdigest()


def load_signing_key(data_folder):
    """The key from the environment, else the one generated into the data folder on the first start."""
    from_environment = os.environ.get(KEY_ENVIRONMENT, "")
    if from_environment:
        if len(from_environment) < 32:
            raise SystemExit(KEY_ENVIRONMENT + " must hold at least 32 characters")
        return from_environment.encode("utf-8")
    path = os.path.join(data_folder, "signing.key")
    try:
        with open(path, "rb") as f:
            stored = f.read().strip()
    except FileNotFoundError:
        stored = None
    if stored is not None and len(stored) >= 32:
        restrict(path)
        return stored
    if stored is not None:
        # Only a start cut off while writing it leaves a short key; tokens signed with it were never handed out.
        logging.getLogger("labelserver").warning("the signing key in %s is incomplete; a new one replaces it", path)
    key = secrets.token_hex(32).encode("ascii")
    try:
        write_atomically(path, lambda f: f.write(key), replace=stored is not None)
    except FileExistsError:
        return load_signing_key(data_folder)  # another start wrote it first
    return key


class UserSpec:
    def __init__(self, name, password=None, password_hash=None, display_name=None):
        if not USER_NAME.match(name or ""):
            raise ValueError("invalid user name {!r}: use 1 to 64 of A-Z a-z 0-9 . _ @ -".format(name))
        if (password is None) == (password_hash is None):
            raise ValueError("user {} needs either a password or a password_hash".format(name))
        if password is not None and not password:
            raise ValueError("user {} has an empty password".format(name))
        if password_hash is not None and not is_password_hash(password_hash):
            raise ValueError("user {} has an invalid password_hash".format(name))
        self.name = name
        self.password = password
        self.password_hash = password_hash
        self.display_name = display_name or name

    @staticmethod
    def from_option(text):
        name, sep, password = text.partition(":")
        if not sep:
            raise ValueError("--user expects name:password")
        return UserSpec(name, password=password)


def read_users_file(path):
    """[{"name": ..., "password": ... | "password_hash": ..., "display_name": ...}, ...], or {"users": [...]}, from a
    file or, for the path "-", from standard input."""
    if path == "-":
        content = json.load(sys.stdin)
    else:
        with open(path, "r", encoding="utf-8") as f:
            content = json.load(f)
    if isinstance(content, dict):
        content = content.get("users")
    if not isinstance(content, list):
        raise ValueError("the users file must hold a list of users")
    specs = []
    for entry in content:
        if not isinstance(entry, dict):
            raise ValueError("every user must be an object")
        unknown = set(entry) - {"name", "password", "password_hash", "display_name"}
        if unknown:
            raise ValueError("unknown user keys: " + ", ".join(sorted(unknown)))
        for key in entry:
            if not isinstance(entry[key], str):
                raise ValueError("user field {} must be a text".format(key))
        specs.append(UserSpec(entry.get("name"), entry.get("password"), entry.get("password_hash"),
                              entry.get("display_name")))
    return specs


def upsert_users(db, specs):
    for spec in specs:
        with db.transaction() as tx:
            row = tx.one("SELECT id, password_hash FROM users WHERE name = ?", (spec.name,))
            if spec.password_hash is not None:
                stored = spec.password_hash
            elif row is not None and verify_password(spec.password, row["password_hash"]):
                stored = row["password_hash"]
            else:
                stored = hash_password(spec.password)
            if row is None:
                tx.execute("INSERT INTO users (name, display_name, password_hash) VALUES (?, ?, ?)",
                           (spec.name, spec.display_name, stored))
            else:
                tx.execute("UPDATE users SET display_name = ?, password_hash = ? WHERE id = ?",
                           (spec.display_name, stored, row["id"]))


def s256(verifier):
    """The S256 code challenge of a PKCE code verifier."""
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def is_loopback_redirect(uri):
    """A native client's redirect (RFC 8252, 7.3): http to a loopback address, any port, no user information or
    fragment. Only such redirects are taken, so that a code is never sent to another machine."""
    try:
        parts = urllib.parse.urlsplit(uri)
        port = parts.port
    except ValueError:
        return False
    if parts.scheme != "http" or parts.fragment or "@" in parts.netloc or port is None:
        return False
    host = parts.hostname or ""
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


class AuthorizationRequest:
    """The parameters of an authorisation request (from the query of the GET, or the login form of the POST)."""

    FIELDS = ("response_type", "client_id", "redirect_uri", "state", "scope", "code_challenge",
              "code_challenge_method")

    def __init__(self, params):
        self.values = {name: params.get(name, "") for name in self.FIELDS}

    def __getattr__(self, name):
        if name in self.FIELDS:
            return self.values[name]
        raise AttributeError(name)

    def redirect(self, **answer):
        """The redirect URI with the answer and the client's state added to its query."""
        if self.state:
            answer["state"] = self.state
        separator = "&" if urllib.parse.urlsplit(self.redirect_uri).query else "?"
        return self.redirect_uri + separator + urllib.parse.urlencode(answer)


def user_object(row):
    return {"id": row["id"], "name": row["name"], "display_name": row["display_name"]}


class TokenService:
    def __init__(self, db, key, settings):
        self._db = db
        self._key = key
        self._settings = settings

    # --- access tokens -------------------------------------------------------------------------------------------

    def _issue(self, tx, user, client_id, with_refresh):
        now = int(time.time())
        lifetime = int(self._settings.token_lifetime)
        claims = {"iss": ISSUER, "sub": str(user["id"]), "preferred_username": user["name"], "iat": now,
                  "exp": now + lifetime, "typ": "access", "jti": uuid.uuid4().hex}
        answer = {"access_token": jwt.encode(claims, self._key, algorithm="HS256"), "token_type": "Bearer",
                  "expires_in": lifetime}
        if with_refresh:
            refresh = secrets.token_urlsafe(32)
            tx.execute("INSERT INTO refresh_tokens (token_hash, user_id, client_id, expires_at) VALUES (?, ?, ?, ?)",
                       (_digest(refresh), user["id"], client_id, time.time() + self._settings.refresh_lifetime))
            answer["refresh_token"] = refresh
            answer["refresh_expires_in"] = int(self._settings.refresh_lifetime)
        return answer

    def user_of_access_token(self, token):
        try:
            claims = jwt.decode(token, self._key, algorithms=["HS256"], issuer=ISSUER,
                                options={"require": ["exp", "sub", "iat"]})
        except jwt.ExpiredSignatureError:
            raise ApiError(401, "Token expired", {"WWW-Authenticate": 'Bearer error="invalid_token"'})
        except jwt.InvalidTokenError:
            raise ApiError(401, "Invalid token", {"WWW-Authenticate": 'Bearer error="invalid_token"'})
        if claims.get("typ") != "access" or not str(claims.get("sub", "")).isdigit():
            raise ApiError(401, "Invalid token", {"WWW-Authenticate": 'Bearer error="invalid_token"'})
        with self._db.transaction() as tx:
            user = tx.one("SELECT * FROM users WHERE id = ?", (int(claims["sub"]),))
        if user is None:
            raise ApiError(401, "Unknown user", {"WWW-Authenticate": 'Bearer error="invalid_token"'})
        return user

    # --- grants --------------------------------------------------------------------------------------------------

    def password_grant(self, form):
        name, password = form.get("username", ""), form.get("password", "")
        if not name or not password:
            raise OAuthError("invalid_request", "username and password are required")
        with self._db.transaction() as tx:
            user = tx.one("SELECT * FROM users WHERE name = ?", (name,))
        if user is None:
            burn_time(password)
            raise OAuthError("invalid_grant", "Incorrect username or password")
        if not verify_password(password, user["password_hash"]):
            raise OAuthError("invalid_grant", "Incorrect username or password")
        # A password login is renewed with the stored credentials; a refresh token only when asked for offline use.
        with_refresh = "offline_access" in form.get("scope", "").split()
        with self._db.transaction() as tx:
            return self._issue(tx, user, form.get("client_id", ""), with_refresh)

    def refresh_grant(self, form):
        token = form.get("refresh_token", "")
        if not token:
            raise OAuthError("invalid_request", "refresh_token is required")
        with self._db.transaction() as tx:
            row = tx.one("SELECT * FROM refresh_tokens WHERE token_hash = ?", (_digest(token),))
            if row is None or row["expires_at"] < time.time():
                raise OAuthError("invalid_grant", "The refresh token is invalid or expired")
            if row["client_id"] and form.get("client_id", "") != row["client_id"]:
                raise OAuthError("invalid_grant", "The refresh token was issued to another client")
            # Refresh tokens rotate: the used one is gone.
            tx.execute("DELETE FROM refresh_tokens WHERE token_hash = ?", (row["token_hash"],))
            user = tx.one("SELECT * FROM users WHERE id = ?", (row["user_id"],))
            if user is None:
                raise OAuthError("invalid_grant", "The user no longer exists")
            return self._issue(tx, user, row["client_id"], True)

    # --- authorisation code with PKCE ----------------------------------------------------------------------------

    def check_authorization_request(self, request):
        """Raises ApiError for a request whose client or redirect cannot be trusted (shown to the user, never
        redirected); returns an OAuth error code to send back to the redirect for other faults, else None."""
        if request.client_id != self._settings.client_id:
            raise ApiError(400, "Unknown client_id")
        if not is_loopback_redirect(request.redirect_uri):
            raise ApiError(400, "redirect_uri must be http to a loopback address with a port")
        if request.response_type != "code":
            return "unsupported_response_type"
        # PKCE is required, and only with S256: a code caught on its way back is useless without the verifier.
        if request.code_challenge_method != "S256" or not _CODE_CHALLENGE.match(request.code_challenge):
            return "invalid_request"
        return None

    def issue_authorization_code(self, request, name, password):
        """The user logs in on the authorisation page: a one-time code for the request, or the error message."""
        with self._db.transaction() as tx:
            user = tx.one("SELECT * FROM users WHERE name = ?", (name,))
        if user is None:
            burn_time(password)
            return None, "Incorrect username or password"
        if not verify_password(password, user["password_hash"]):
            return None, "Incorrect username or password"
        code = secrets.token_urlsafe(32)
        with self._db.transaction() as tx:
            tx.execute("INSERT INTO authorization_codes (code_hash, client_id, redirect_uri, code_challenge, user_id, "
                       "expires_at) VALUES (?, ?, ?, ?, ?, ?)",
                       (_digest(code), request.client_id, request.redirect_uri, request.code_challenge, user["id"],
                        time.time() + self._settings.authorization_code_lifetime))
        return code, None

    def authorization_code_grant(self, form):
        code, verifier = form.get("code", ""), form.get("code_verifier", "")
        if not code or not verifier or not form.get("redirect_uri", ""):
            raise OAuthError("invalid_request", "code, redirect_uri and code_verifier are required")
        with self._db.transaction() as tx:
            row = tx.one("SELECT * FROM authorization_codes WHERE code_hash = ?", (_digest(code),))
            # A code is good for one attempt, whatever its outcome: a wrong verifier cannot be tried again. The refusal
            # is raised after the commit, so that the deletion stays.
            tx.execute("DELETE FROM authorization_codes WHERE code_hash = ?", (_digest(code),))
            refusal = None
            if row is None or row["expires_at"] < time.time():
                refusal = "The authorization code is invalid or expired"
            elif form.get("client_id", "") != row["client_id"] or form.get("redirect_uri", "") != row["redirect_uri"]:
                refusal = "The authorization code was issued to another client or redirect"
            elif not _CODE_VERIFIER.match(verifier) or not secrets.compare_digest(s256(verifier), row["code_challenge"]):
                refusal = "The code verifier does not match the code challenge"
            else:
                user = tx.one("SELECT * FROM users WHERE id = ?", (row["user_id"],))
                if user is None:
                    refusal = "The user no longer exists"
                else:
                    return self._issue(tx, user, row["client_id"], True)
        raise OAuthError("invalid_grant", refusal)

    def start_device_authorization(self, form, base_url):
        client_id = form.get("client_id", "")
        if client_id != self._settings.client_id:
            raise OAuthError("invalid_client", "Unknown client_id", 401)
        device_code = secrets.token_urlsafe(32)
        user_code = "".join(secrets.choice(_USER_CODE_ALPHABET) for _ in range(8))
        user_code = user_code[:4] + "-" + user_code[4:]
        approved_by = None
        with self._db.transaction() as tx:
            if self._settings.test_mode:
                hint = form.get("login_hint", "")
                user = tx.one("SELECT id FROM users WHERE name = ?", (hint,)) if hint else \
                    tx.one("SELECT id FROM users ORDER BY id LIMIT 1")
                approved_by = user["id"] if user is not None else None
            tx.execute("INSERT INTO device_codes (code_hash, user_code, client_id, expires_at, user_id) "
                       "VALUES (?, ?, ?, ?, ?)", (_digest(device_code), user_code, client_id,
                                                  time.time() + self._settings.device_code_lifetime, approved_by))
        verification = base_url + "oidc/device"
        return {"device_code": device_code, "user_code": user_code, "verification_uri": verification,
                "verification_uri_complete": verification + "?user_code=" + user_code,
                "expires_in": int(self._settings.device_code_lifetime),
                "interval": int(self._settings.device_poll_interval)}

    def device_grant(self, form):
        code = form.get("device_code", "")
        if not code:
            raise OAuthError("invalid_request", "device_code is required")
        with self._db.transaction() as tx:
            row = tx.one("SELECT * FROM device_codes WHERE code_hash = ?", (_digest(code),))
            if row is None:
                raise OAuthError("invalid_grant", "Unknown device code")
            if form.get("client_id", "") != row["client_id"]:
                raise OAuthError("invalid_client", "The device code was issued to another client", 401)
            if row["expires_at"] < time.time():
                tx.execute("DELETE FROM device_codes WHERE code_hash = ?", (row["code_hash"],))
                raise OAuthError("expired_token", "The device code has expired")
            if row["user_id"] is None:
                raise OAuthError("authorization_pending", "The user has not yet approved the device")
            tx.execute("DELETE FROM device_codes WHERE code_hash = ?", (row["code_hash"],))
            user = tx.one("SELECT * FROM users WHERE id = ?", (row["user_id"],))
            return self._issue(tx, user, row["client_id"], True)

    def approve_device(self, user_code, name, password):
        """The verification page: a user logs in and approves the device showing user_code."""
        with self._db.transaction() as tx:
            user = tx.one("SELECT * FROM users WHERE name = ?", (name,))
        if user is None:
            burn_time(password)
            return "Incorrect username or password"
        if not verify_password(password, user["password_hash"]):
            return "Incorrect username or password"
        with self._db.transaction() as tx:
            changed = tx.execute("UPDATE device_codes SET user_id = ? WHERE user_code = ? AND expires_at >= ? "
                                 "AND user_id IS NULL", (user["id"], user_code.strip().upper(), time.time()))
            if changed.rowcount != 1:
                return "Unknown or expired code"
        return None


def forget_expired(tx, grace=600):
    """Drops refresh tokens, authorisation codes and device codes past their expiry (device codes after a grace time,
    so that a late poll still learns that its code expired)."""
    now = time.time()
    tx.execute("DELETE FROM refresh_tokens WHERE expires_at < ?", (now,))
    tx.execute("DELETE FROM authorization_codes WHERE expires_at < ?", (now,))
    tx.execute("DELETE FROM device_codes WHERE expires_at < ?", (now - grace,))
