"""What the benchmarks share: failing with a message, finding the built program, and a fresh home for it."""

import glob
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def fail(name, message):
    print("%s: %s" % (name, message), file=sys.stderr)
    sys.exit(1)


def find_program(name, explicit):
    """The program given, or the newest build-*/bin/orvellemediaplayer beside the benchmarks."""
    if explicit:
        return os.path.abspath(explicit)
    candidates = glob.glob(os.path.join(ROOT, "build*", "bin", "orvellemediaplayer"))
    if not candidates:
        fail(name, "no built program found; give --program")
    return max(candidates, key=os.path.getmtime)


def home_environment(home, user):
    """This process's environment with home as the home and its XDG directories, and user as the user."""
    return dict(os.environ, HOME=home, USER=user,
                XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                XDG_CONFIG_HOME=os.path.join(home, ".config"),
                XDG_CACHE_HOME=os.path.join(home, ".cache"))


def configure_program(home, url):
    """Writes the program's settings file in home with its start page at url; gives the data directory."""
    data = os.path.join(home, ".local", "share", "Orvelle Media Player")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "orvellemediaplayer.conf"), "w") as f:
        json.dump({"sections": {"path": {"startupurl_desktop": url}}, "version": 7}, f)
    return data
