"""The two ways the packaging tool fails, and its warnings: each is one line on stderr."""

import sys

PROGRAM = "make-bundle"


class UsageError(Exception):
    """A problem with the command line: one line, exit code 2."""

    exit_code = 2


class ToolError(Exception):
    """A problem with the files given or with a step: one line, exit code 1."""

    exit_code = 1


def warning(text):
    print("%s: warning: %s" % (PROGRAM, text), file=sys.stderr)
