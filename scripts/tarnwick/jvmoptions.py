"""The configuration's JVM options tried once before the bundle ships: the bundle's runtime, when
it runs on this machine, is started with them and -version, so that an option it refuses
(`-XX:+UseFooGC`, or `-Xmx512m -Dfoo=bar` given as one value) stops the packaging instead of
the user's first start. A value holding a space before a '-' is one argument to the JVM, which
is rarely what was meant: it is warned about."""

import os
import re
import subprocess

from . import binaries, checker
from .errors import ToolError, warning

TIMEOUT = 60
# The packaging machine's option variables have no say in the trial.
DROPPED_ENV = ("JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS")
_SPACE_DASH = re.compile(r"\s-")


def warn_one_argument(values, own):
    for value in values:
        if _SPACE_DASH.search(value):
            warning("the JVM option %r is one argument, spaces and all; give each option %s"
                    % (value, own))


def _java(home):
    java = os.path.join(home, "bin", "java")
    if not os.access(java, os.X_OK) or binaries.kind(java) != "ELF" or os.uname().sysname \
            != "Linux":
        return None  # a macOS runtime here, or the other way round: it cannot run
    return java


def _run(argv):
    env = {k: v for k, v in os.environ.items() if k not in DROPPED_ENV}
    try:
        return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", timeout=TIMEOUT, env=env)
    except (OSError, subprocess.TimeoutExpired):
        return None


def try_options(check_bundle, cfg, root, shown_cfg=None):
    """Starts the runtime of the bundle at ROOT with the java-options of CFG as its launcher
    passes them, and -version; refuses what the JVM refuses, quoting its first line.
    SHOWN_CFG names the configuration given with --config (None: written from --java-option)."""
    where = "a java-options value of " + shown_cfg if shown_cfg else "a --java-option"
    try:
        raw = checker.java_options(check_bundle, cfg)
    except ToolError:
        return  # a configuration the checker cannot read: the check phase says why
    if not raw:
        return
    warn_one_argument(raw, "its own java-options line" if shown_cfg else "its own --java-option")
    options = checker.java_options(check_bundle, cfg, root)
    folder = checker.runtime_dir(check_bundle, cfg, root)
    java = _java(os.path.join(folder, "Contents/Home"))
    if java is None:
        return
    bare = _run([java, "-version"])
    if bare is None or bare.returncode != 0:
        return  # this runtime does not start here at all: nothing to learn about the options
    tried = _run([java] + options + ["-version"])
    if tried is None:
        raise ToolError("the runtime did not end within %d s when started with the JVM options "
                        "and -version" % TIMEOUT)
    if tried.returncode != 0:
        lines = [l.strip() for l in (tried.stderr + tried.stdout).splitlines() if l.strip()]
        raise ToolError("the runtime refuses %s: %s (tried with -version)"
                        % (where, lines[0] if lines else "exit code %d" % tried.returncode))
