"""What the benchmarks share: failing with a message, and finding the built program."""

import glob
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
