"""Salted scrypt password hashes: "scrypt$N$r$p$salt$hash" with hexadecimal salt and hash."""

import hashlib
import hmac
import secrets

_N, _R, _P = 2 ** 14, 8, 1
_DKLEN = 32


def _derive(password, salt, n, r, p):
    return hashlib.scrypt(password.encode("utf-8"), salt=salt, n=n, r=r, p=p, dklen=_DKLEN, maxmem=2 ** 26)


def hash_password(password):
    salt = secrets.token_bytes(16)
    return "scrypt${}${}${}${}${}".format(_N, _R, _P, salt.hex(), _derive(password, salt, _N, _R, _P).hex())


def is_password_hash(text):
    try:
        _parse(text)
        return True
    except ValueError:
        return False


def _parse(stored):
    parts = stored.split("$")
    if len(parts) != 6 or parts[0] != "scrypt":
        raise ValueError("not a scrypt hash")
    n, r, p = (int(x) for x in parts[1:4])
    if n < 2 or n > 2 ** 20 or n & (n - 1) or not 1 <= r <= 32 or not 1 <= p <= 16:
        raise ValueError("unsupported scrypt parameters")
    return n, r, p, bytes.fromhex(parts[4]), bytes.fromhex(parts[5])


def verify_password(password, stored):
    try:
        n, r, p, salt, expected = _parse(stored)
    except ValueError:
        return False
    return hmac.compare_digest(_derive(password, salt, n, r, p), expected)


_DUMMY = None


def burn_time(password):
    """Spends the time of one verification, so that unknown user names take as long as wrong passwords."""
    global _DUMMY
    if _DUMMY is None:
        _DUMMY = hash_password(secrets.token_hex(8))
    verify_password(password, _DUMMY)
