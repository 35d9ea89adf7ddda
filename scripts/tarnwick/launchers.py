"""More launchers in one app: Contents/MacOS/NAME, the same launcher executable, reads
Contents/app/NAME.cfg and shares the app's files and runtime. --add-launcher NAME=CONFIG takes
that configuration as written; NAME:CLASS has it written like the main one (its class path and
JVM options) with CLASS as the main class."""

import os
import re

from .assemble import copy_file
from .errors import ToolError, UsageError

# C0 and C1 controls, as for --name: they would reach the terminal and the system log raw.
_CONTROL = re.compile(r"[\x00-\x1f\x7f-\x9f]")
_JAVA_NAME = re.compile(r"[^\W\d][\w$]*(\.[^\W\d][\w$]*)*")


def check_name(name):
    """The rules of --name, for a launcher added with --add-launcher."""
    # A ":" would be taken for the one between a launcher's name and what it starts.
    if name in ("", ".", "..") or "/" in name or ":" in name:
        raise UsageError("bad launcher name for --add-launcher: %s" % name)
    if name.endswith(".app"):
        raise UsageError("--add-launcher takes the name without .app: %s" % name)
    if _CONTROL.search(name):
        raise UsageError("control character in --add-launcher")


def parse(values, main_name):
    """[(name, config path)] of the --add-launcher values, and {name: main class} of those given
    as NAME:CLASS (their config path None until written); refuses bad and repeated names."""
    launchers, classes = [], {}
    # Finder's file system ignores case: Tool and tool would be one file in Contents/MacOS.
    taken = {main_name.lower(): "--name"}
    for value in values:
        name, sep, config = value.partition("=")
        if not sep and ":" in value:
            name, _, main_class = value.partition(":")
            if not _JAVA_NAME.fullmatch(main_class):
                raise UsageError("--add-launcher NAME:CLASS takes a Java class name: %s" % value)
            classes[name], config = main_class, None
        elif not sep or not config:
            raise UsageError("--add-launcher takes NAME=CONFIG or NAME:CLASS: %s" % value)
        check_name(name)
        if name.lower() in taken:
            raise UsageError("--add-launcher %s: %s names that launcher already"
                             % (name, taken[name.lower()]))
        taken[name.lower()] = "--add-launcher"
        launchers.append((name, config))
    return launchers, classes


def check_files(launchers):
    for name, config in launchers:
        if not os.path.isfile(config):
            raise ToolError("configuration file not found for --add-launcher %s: %s"
                            % (name, config))


def add(bundle, launcher, launchers):
    """Contents/MacOS/NAME and Contents/app/NAME.cfg for each of `launchers`."""
    for name, config in launchers:
        executable = os.path.join(bundle, "Contents", "MacOS", name)
        try:
            copy_file(launcher, executable, 0o755)
            os.chmod(executable, 0o755)
            copy_file(config, os.path.join(bundle, "Contents", "app", name + ".cfg"), 0o644)
        except OSError as e:
            raise ToolError("cannot add the launcher %s: %s" % (name, e.strerror or e))
