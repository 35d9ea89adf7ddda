"""The two ways the packaging tool stops, each with one line on stderr, and its warnings."""

import sys

PROGRAM = "make-bundle"


class UsageError(Exception):
    """A problem with the command line: exit 2."""


class ToolError(Exception):
    """A problem with the files given or with a step: exit 1."""


def warning(text):
    sys.stderr.write("%s: warning: %s\n" % (PROGRAM, text))
