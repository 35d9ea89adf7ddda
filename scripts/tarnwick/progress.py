"""Phase lines on stderr: "[3/7] runtime: copy /opt/jdk ... 4.8 s". Shown when stderr is a
terminal or with --progress, never with --quiet; warnings and errors are always shown. Tests and
scripts that read stderr see nothing on success by default."""

import sys
import time

_enabled = False
_quiet = False
_tty = False
_open = None  # the phase whose start line waits for its time
_current = None  # the phase under way
_counting = False  # a count line of its own is on the screen


def configure(quiet, forced):
    global _enabled, _quiet, _tty
    _quiet = quiet
    _tty = sys.stderr.isatty()
    _enabled = not quiet and (forced or _tty)


def break_line():
    """Ends a start line that waits for its time, or clears a count line, before another line
    is written."""
    global _open, _counting
    if _counting:
        sys.stderr.write("\r\x1b[K")
        _counting = False
    if _open is not None:
        sys.stderr.write("\n")
        _open = None


class Counter:
    """How far a long phase is (files copied of the total, seconds of the training run's limit),
    rewritten in place at the end of the phase's line, or on a line of its own once other output
    came. Only on a terminal: never in a pipe, and never with --quiet."""

    def __init__(self, unit):
        self.unit, self.last, self.at = unit, None, 0.0
        self.on = _enabled and _tty and _current is not None

    def update(self, done, total=None):
        global _counting
        now = time.monotonic()
        # A terminal needs no more than ten a second; the last count is always shown.
        if not self.on or done == self.last or (now - self.at < 0.1 and done != total):
            return
        self.last, self.at = done, now
        count = "%d/%d %s" % (done, total, self.unit) if total is not None else "%d %s" % (
            done, self.unit)
        if _open is not None:
            sys.stderr.write("\r%s %s\x1b[K" % (_open.text, count))
        else:
            sys.stderr.write("\r%s: %s\x1b[K" % (_current.label, count))
            _counting = True
        sys.stderr.flush()

    def done(self):
        """Leaves the phase's line as it was before the count, for its time."""
        global _counting
        if not self.on or self.last is None:
            return
        if _open is not None:
            sys.stderr.write("\r%s\x1b[K" % _open.text)
        elif _counting:
            sys.stderr.write("\r\x1b[K")
            _counting = False
        sys.stderr.flush()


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
        global _open, _current
        self.started = time.monotonic()
        _current = self
        if _enabled:
            from .errors import one_line

            break_line()
            self.text = (self.label + ": " + one_line(detail) + " ..." if detail
                         else self.label + " ...")
            sys.stderr.write(self.text)
            sys.stderr.flush()
            _open = self

    def end(self):
        global _open, _current
        _current = None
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
