"""check-bundle: finding it, running it on a bundle, and asking it about a configuration file,
which only the launcher's own parser reads."""

import os
import subprocess
import sys

from . import progress
from .errors import ToolError

QUERY_TIMEOUT = 60
CHECK_TIMEOUT = 600


def _runnable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def find(launcher, given=None):
    """The checker given, else check-bundle beside the launcher (a build makes both in one
    folder); None without. Never one of another build: it might read another launcher's rules."""
    if given:
        if not _runnable(given):
            raise ToolError("check-bundle not found or not executable: " + given)
        return given
    beside = os.path.join(os.path.dirname(launcher), "check-bundle")
    return beside if _runnable(beside) else None


def _query(checker, args):
    try:
        done = subprocess.run([checker, "--cfg-query"] + args, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=QUERY_TIMEOUT)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise ToolError("cannot run %s: %s" % (checker, e))
    if done.returncode != 0:
        reason = os.fsdecode(done.stderr).strip().splitlines()
        reason = reason[-1] if reason else "exit code %d" % done.returncode
        if reason.startswith("check-bundle: "):
            reason = reason[len("check-bundle: "):]
        raise ToolError(reason)
    return done.stdout


def _values(out):
    return [os.fsdecode(v) for v in out.split(b"\0")[:-1]]


def java_options(checker, cfg, root=None):
    """The java-options of [JavaOptions] that the launcher keeps: unexpanded, or as the
    launcher of the bundle at ROOT passes them."""
    return _values(_query(checker, ["java-options", cfg] + ([root] if root else [])))


def add_java_option(checker, cfg, option):
    """Adds java-options=OPTION to CFG where the launcher reads it."""
    _query(checker, ["add-java-option", cfg, option])


def runtime_dir(checker, cfg, root):
    """The runtime folder that the launcher of the bundle at ROOT uses (app.runtime, expanded)."""
    values = _values(_query(checker, ["runtime", cfg, root]))
    return values[0] if values else os.path.join(root, "Contents/runtime")


def check(checker, bundle, shown=None):
    """Runs the checker on BUNDLE: the findings are shown (BUNDLE named as SHOWN, where it will
    be); whether it found no error."""
    try:
        done = subprocess.run([checker, bundle], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=CHECK_TIMEOUT)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise ToolError("cannot run %s: %s" % (checker, e))
    text = os.fsdecode(done.stdout)
    show_findings(text.replace(bundle, shown) if shown else text)
    return done.returncode == 0


def show_findings(text):
    """The checker's output on stderr when it holds findings or a failure of its own; a clean
    run's count ("0 errors, 0 warnings") is no warning and stays unsaid, --quiet or not."""
    if ": error: " in text or ": warning: " in text or "check-bundle:" in text:
        progress.break_line()
        sys.stderr.write(text if text.endswith("\n") else text + "\n")
        sys.stderr.flush()
