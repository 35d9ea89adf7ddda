"""The tool's failures and warnings: one line each on stderr."""

import sys

PROG = "make-bundle"


class ToolError(Exception):
    """A problem with the files given or with a step: one line, exit 1."""

    code = 1


class UsageError(ToolError):
    """A problem with the command line: one line, exit 2."""

    code = 2


def warning(text):
    sys.stderr.write("%s: warning: %s\n" % (PROG, text))
