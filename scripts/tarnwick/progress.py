"""Phase lines on stderr: "[3/7] runtime: copy /opt/jdk ... 4.8 s". Shown when stderr is a
terminal or with --progress, never with --quiet; warnings and errors are always shown. Tests and
scripts that read stderr see nothing on success by default."""

import sys
import time

_enabled = False
_quiet = False
_open = None  # the phase whose start line waits for its time


def configure(quiet, forced):
    global _enabled, _quiet
    _quiet = quiet
    _enabled = not quiet and (forced or sys.stderr.isatty())


def break_line():
    """Ends a start line that waits for its time, before another line is written."""
    global _open
    if _open is not None:
        sys.stderr.write("\n")
        _open = None


def note(text):
    """A result the packager should see (the modules a runtime got), terminal or not; not with
    --quiet."""
    if _quiet:
        return
    break_line()
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def status(text):
    """A line that goes with the phase lines: on a terminal or with --progress only."""
    if _enabled:
        break_line()
        sys.stderr.write(text + "\n")
        sys.stderr.flush()


class Phase:
    def __init__(self, number, total, name):
        self.label = "[%d/%d] %s" % (number, total, name)
        self.started = None

    def start(self, detail=""):
        global _open
        self.started = time.monotonic()
        if _enabled:
            from .errors import one_line

            break_line()
            sys.stderr.write(self.label + ": " + one_line(detail) + " ..." if detail
                             else self.label + " ...")
            sys.stderr.flush()
            _open = self

    def end(self):
        global _open
        if not _enabled:
            return
        seconds = "%.1f s" % (time.monotonic() - self.started)
        if _open is self:
            sys.stderr.write(" " + seconds + "\n")
        else:
            break_line()
            sys.stderr.write("%s: done, %s\n" % (self.label, seconds))
        _open = None
        sys.stderr.flush()
