from dataclasses import dataclass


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
    oidc: bool = True                 # offer the device flow through /api/v1/oidc
    client_id: str = "ombrelix-dadoru"
    max_upload_bytes: int = 4 * 1024 ** 3

    ADJUSTABLE = ("event_hold", "lock_duration", "token_lifetime", "refresh_lifetime",
                  "device_code_lifetime", "device_poll_interval")
