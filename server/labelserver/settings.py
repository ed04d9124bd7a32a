from dataclasses import dataclass

YEAR = 365 * 24 * 3600


@dataclass
class Settings:
    """Run-time settings; in test mode POST /test/config may change the numeric ones."""

    test_mode: bool = False
    event_hold: float = 25.0          # seconds a blocking event poll waits for news
    lock_duration: int = 180          # seconds a dataset lock lives unless renewed
    token_lifetime: int = 300         # seconds an access token is valid
    refresh_lifetime: int = 30 * 24 * 3600
    device_code_lifetime: int = 600
    device_poll_interval: int = 5
    authorization_code_lifetime: int = 60
    oidc: bool = True                 # offer the device flow through /api/v1/oidc
    client_id: str = "ombrelix-dadoru"
    max_upload_bytes: int = 4 * 1024 ** 3

    # The largest value of each adjustable setting, in seconds; the smallest is 0. Waits and lifetimes beyond these
    # overflow the clock functions or the numbers that the client reads.
    ADJUSTABLE = {"event_hold": 3600, "lock_duration": YEAR, "token_lifetime": YEAR, "refresh_lifetime": YEAR,
                  "device_code_lifetime": YEAR, "device_poll_interval": 3600, "authorization_code_lifetime": 3600}

    @classmethod
    def check(cls, name, value):
        """Raises ValueError unless value is a number the setting can take."""
        if name not in cls.ADJUSTABLE:
            raise ValueError("is not an adjustable setting")
        if isinstance(value, bool) or not isinstance(value, (int, float)) or not 0 <= value <= cls.ADJUSTABLE[name]:
            raise ValueError("must be a number from 0 to {}".format(cls.ADJUSTABLE[name]))
        return value
