"""Files of the data folder: written whole or not at all, and readable by their owner only."""

import os
import stat
import tempfile

PRIVATE_FILE = 0o600
PRIVATE_FOLDER = 0o700


def sync_folder(folder):
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def write_atomically(path, write, replace=True):
    """Calls write(file) on a new owner-only file beside path, syncs it and moves it to path, then syncs the folder.
    Without replace an existing path is kept and FileExistsError raised. On any failure path is unchanged and
    nothing is left behind (a crash leaves a "*.part" file)."""
    folder, name = os.path.split(path)
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=name + ".", suffix=".part")
    try:
        with os.fdopen(fd, "wb") as f:
            write(f)
            f.flush()
            os.fsync(f.fileno())
        if replace:
            os.replace(temporary, path)
        else:
            os.link(temporary, path)
            os.unlink(temporary)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
    sync_folder(folder)


def restrict(path, mode=PRIVATE_FILE):
    """Takes group and other rights away from a file or folder made before they were kept private (links are left
    alone: they are not ours)."""
    status = os.lstat(path)
    if not stat.S_ISLNK(status.st_mode) and status.st_mode & 0o077:
        os.chmod(path, mode)
