#!/usr/bin/env python3
"""Assembles a macOS application bundle around the launcher: see tarnwick/cli.py, or --help."""

import os
import sys

if sys.version_info < (3, 9):
    sys.exit("make-bundle: needs Python 3.9 or later, this is %d.%d" % sys.version_info[:2])

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tarnwick import cli  # noqa: E402

if __name__ == "__main__":
    sys.exit(cli.main())
