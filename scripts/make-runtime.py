#!/usr/bin/env python3
"""Makes a runtime image for a bundle with jlink: make-runtime.py OUTPUT [JLINK [MODULES]]."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tarnwick.errors import ToolError  # noqa: E402
from tarnwick import runtime  # noqa: E402

USAGE = """usage: make-runtime.sh OUTPUT [JLINK [MODULES]]
  OUTPUT   the runtime image to make; an existing one is replaced, any other folder
           that is not empty is refused
  JLINK    the jlink to run (default: jlink on PATH)
  MODULES  comma-separated modules (default: java.base)
The image carries the JDK's default class-data archive, and lib/libjli.so also
as lib/libjli.dylib."""


def main(argv):
    try:
        if any(a in ("-h", "--help") for a in argv):
            print(USAGE)
            return 0
        if not 1 <= len(argv) <= 3 or any(a.startswith("-") for a in argv):
            print(USAGE.splitlines()[0], file=sys.stderr)
            return 2
        output, jlink, modules = (argv + ["jlink", "java.base"][len(argv) - 1:])[:3]
        _, names = runtime.parse_modules(modules, "MODULES")
        runtime.make_runtime(jlink, names, output)
    except ToolError as e:
        print("make-runtime.sh: %s" % e, file=sys.stderr)
        return e.code
    except OSError as e:
        print("make-runtime.sh: %s%s" % (e.strerror or e, ": %s" % e.filename if e.filename else ""),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
