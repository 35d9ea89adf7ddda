"""check-bundle: finding it, running it on a bundle, and asking it about a configuration file,
which only the launcher's own parser reads."""

import os
import subprocess
import sys

from . import progress
from .errors import ToolError

QUERY_TIMEOUT = 60
CHECK_TIMEOUT = 600


def find(launcher, script_dir):
    """check-bundle beside the launcher, else in the repository's default build; None without."""
    for candidate in (os.path.join(os.path.dirname(launcher), "check-bundle"),
                      os.path.join(script_dir, "..", "build/default/bin/check-bundle")):
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return None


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


def java_options(checker, cfg):
    """The java-options of [JavaOptions] that the launcher keeps, unexpanded."""
    return _values(_query(checker, ["java-options", cfg]))


def add_java_option(checker, cfg, option):
    """Adds java-options=OPTION to CFG where the launcher reads it."""
    _query(checker, ["add-java-option", cfg, option])


def runtime_dir(checker, cfg, root):
    """The runtime folder that the launcher of the bundle at ROOT uses (app.runtime, expanded)."""
    values = _values(_query(checker, ["runtime", cfg, root]))
    return values[0] if values else os.path.join(root, "Contents/runtime")


def check(checker, bundle):
    """Runs the checker on BUNDLE: the findings are shown; whether it found no error."""
    try:
        done = subprocess.run([checker, bundle], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=CHECK_TIMEOUT)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise ToolError("cannot run %s: %s" % (checker, e))
    findings = os.fsdecode(done.stdout)
    if ": error: " in findings or ": warning: " in findings or "check-bundle:" in findings:
        progress.break_line()
        sys.stderr.write(findings if findings.endswith("\n") else findings + "\n")
        sys.stderr.flush()
    return done.returncode == 0
