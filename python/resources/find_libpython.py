# Prints the absolute path of the shared Python library of the interpreter that runs this script, and nothing else.
# Exits with status 1, printing nothing, when the interpreter has no shared library.
import os
import sys
import sysconfig


def mapped_library():
    """The library this process has mapped, when the interpreter is linked against it."""
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                path = line.split(None, 5)[-1].strip()
                if os.path.basename(path).startswith("libpython") and os.path.isfile(path):
                    return path
    except OSError:
        pass
    return None


def library_names():
    version = "%d.%d" % sys.version_info[:2]
    names = [sysconfig.get_config_var("INSTSONAME"), sysconfig.get_config_var("LDLIBRARY")]
    names += ["libpython%s.so.1.0" % version, "libpython%s.so" % version, "libpython%s.dylib" % version,
              "python%d%d.dll" % sys.version_info[:2]]
    shared = (".so", ".dylib", ".dll")
    return [n for n in names if n and any(n.endswith(s) or (s + ".") in n for s in shared)]


def library_folders():
    libdir = sysconfig.get_config_var("LIBDIR") or ""
    multiarch = sysconfig.get_config_var("MULTIARCH") or ""
    folders = [libdir, os.path.join(libdir, multiarch) if multiarch else "", sysconfig.get_config_var("LIBPL"),
               os.path.join(sys.base_prefix, "lib"), sys.base_prefix, os.path.dirname(sys._base_executable)]
    return [f for f in folders if f]


def find_library():
    found = mapped_library()
    if found:
        return found
    for folder in library_folders():
        for name in library_names():
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                return path
    return None


library = find_library()
if library is None:
    sys.exit(1)
print(os.path.abspath(library))
