"""The tool's failures and warnings: one line each on stderr, under the name it was run as."""

import sys

# Set by main from the command it was run as (make-bundle.sh through the wrapper).
PROG = "make-bundle"


def one_line(text):
    """TEXT with every control character escaped, so that a message stays one line on a terminal."""
    out = []
    for ch in text:
        code = ord(ch)
        if code < 0x20 or code == 0x7F or 0x80 <= code <= 0x9F:
            out.append("\\x%02x" % code)
        elif 0xDC80 <= code <= 0xDCFF:  # an undecodable byte of a file name
            out.append("\\x%02x" % (code - 0xDC00))
        else:
            out.append(ch)
    return "".join(out)


class ToolError(Exception):
    """A problem with the files given or with a step: one line, exit 1."""

    code = 1


class UsageError(ToolError):
    """A problem with the command line: one line, exit 2."""

    code = 2


def say(text):
    """A line of the tool's own on stderr, prefixed with its name."""
    from . import progress

    progress.break_line()
    sys.stderr.write("%s: %s\n" % (PROG, one_line(text)))
    sys.stderr.flush()


def warning(text):
    say("warning: " + text)
