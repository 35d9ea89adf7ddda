#!/usr/bin/env python3
"""Assembles a macOS application bundle around the launcher: see tarnwick/cli.py, or --help."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tarnwick import cli  # noqa: E402

if __name__ == "__main__":
    sys.exit(cli.main())
