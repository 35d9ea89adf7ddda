"""make-bundle's command line, its checks and the ordered list of phases that make a bundle.

The work runs in phases: the inputs are checked first (nothing is written before they pass but
the lock file that keeps other runs off the output), the bundle is assembled in a folder beside
its place, the native libraries inside its JARs signed (the JARs are final before the training run
makes a class cache of them), trained, checked, and signed after all that, because any later
change would break the signature; then notarization (which staples a ticket into the bundle) and
the downloads made from it. Only a bundle that has passed all of them is put in place, last."""

import argparse
import copy
import dataclasses
import os
import re
import signal
import sys
import time
from typing import Callable, List, Optional

from . import (archive, assemble, binaries, blindspots, categories, checker, classpath, config,
               doctypes, errors, icns, infoplist, jarsign, jvmoptions, launchers, notarize,
               progress, runlock, runtime, signers, training)
from .errors import ToolError, UsageError, one_line, warning

SCRIPT_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Apple's form of a bundle version: 1, 1.2 or 1.2.3.
VERSION = re.compile(r"[0-9]+(\.[0-9]+){0,2}")
IDENTIFIER_CHARS = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-")
# Each part of a reverse-DNS identifier names something: com.example.notes, not "..." or "-".
IDENTIFIER_PART = re.compile(r"[A-Za-z0-9-]*[A-Za-z0-9][A-Za-z0-9-]*")
MAX_IDENTIFIER = 255
# Whole numbers of a version, as macOS compares them: far beyond any release, within 32 bits.
MAX_VERSION_DIGITS = 9
# NAME.app and the tool's files beside it (.NAME.app.lock) within a file name's 255 bytes.
MAX_NAME_BYTES = 200
NAME_MACRO = re.compile(r"\$(APPDIR|BINDIR|ROOTDIR)")
ICNS_MAGIC = b"icns"


def build_parser():
    p = argparse.ArgumentParser(
        prog=errors.PROG, allow_abbrev=False, add_help=False,
        usage="%(prog)s --name NAME --launcher FILE (--runtime DIR | --jdk HOME) "
              "(--config FILE | --main-jar FILE ...) --output DIR --identifier ID [options] "
              "[-- ARGS...]",
        description="Assembles a macOS application bundle around the launcher, ready to be "
                    "signed and shipped. Prints the bundle's path, alone, on stdout. On stderr: "
                    "warnings and errors always; a line per phase, when it starts and its time "
                    "when it ends, only when stderr is a terminal or with --progress, never with "
                    "--quiet; the training run's own output, --quiet or not.")
    p.add_argument("-h", "--help", action="help", help="show this help and exit")
    value = p.add_argument
    value("--name", help="bundle name: NAME.app, Contents/MacOS/NAME, Contents/app/NAME.cfg")
    value("--launcher", metavar="FILE", help="the launcher executable "
          "(build/release/bin/applauncher); check-bundle is looked for beside it")
    value("--runtime", metavar="DIR", help="a jlink image or a JDK home (holds lib/libjli.so or "
          "lib/libjli.dylib); for a macOS JDK bundle X.jdk, its X.jdk/Contents/Home is taken; "
          "a Linux runtime (lib/libjli.so) makes a bundle that runs on Linux only")
    value("--jdk", metavar="HOME", help="instead of --runtime: a JDK home or a macOS X.jdk whose "
          "jlink makes the bundle's runtime, of the modules that jdeps finds the app's JARs to use")
    value("--add-modules", metavar="LIST", help="with --jdk: the runtime's modules "
          "(comma-separated) instead of those jdeps finds; +LIST adds to those")
    value("--jlink-option", metavar="OPT", action="append", default=[],
          help="with --jdk: an option for jlink, after its own (repeatable; e.g. "
               "--compress=zip-6)")
    value("--config", metavar="FILE", help="the launcher configuration file, or write it with "
          "the options below")
    value("--main-jar", metavar="FILE", help="the application's JAR, copied into Contents/app; "
          "its Main-Class is the main class unless --main-class is given")
    value("--main-class", metavar="CLASS", help="the main class")
    value("--main-module", metavar="MODULE[/CLASS]", help="the main module (and class)")
    value("--module-path", metavar="PATH", action="append", default=[],
          help="a modular JAR or a folder of them, copied into Contents/app (repeatable)")
    value("--class-path", metavar="PATH", action="append", default=[],
          help="a JAR or a folder of classes, copied into Contents/app (repeatable)")
    value("--java-option", metavar="OPT", action="append", default=[],
          help="a JVM option (repeatable, in order; the next argument is taken, even -h or "
               "one starting with --); $APPDIR, $BINDIR and $ROOTDIR are expanded by the "
               "launcher")
    value("--argument", metavar="ARG", action="append", default=[],
          help="a default argument of the application (repeatable, in order; the next "
               "argument is taken, even -h or one starting with --)")
    value("--splash", metavar="FILE", help="a splash image, copied into Contents/app")
    value("--app-version", metavar="V", help="app.version in the configuration")
    value("--add-launcher", metavar="NAME=CONFIG|NAME:CLASS", action="append", default=[],
          help="one more launcher, Contents/MacOS/NAME with its configuration CONFIG, or with "
               "the main launcher's class path and JVM options and CLASS as its main class, "
               "sharing the app's files and runtime (repeatable)")
    value("--output", metavar="DIR", help="where NAME.app is made (an existing bundle of that "
          "name is replaced once the new one has passed every phase)")
    value("--app", metavar="PATH", action="append", default=[],
          help="a file or directory copied into Contents/app (repeatable); links that leave it "
               "are copied as what they point to")
    p.add_argument("--link-runtime", action="store_true", help="link the runtime into the "
                   "bundle instead of copying it (development only: the bundle then cannot move "
                   "to another machine)")
    value("--identifier", metavar="ID",
          help="CFBundleIdentifier, reverse-DNS (com.example.notes): A-Z a-z 0-9 . -")
    value("--version", metavar="V", help="CFBundleShortVersionString and CFBundleVersion: one "
          "to three whole numbers separated by '.' (default 1.0)")
    value("--display-name", metavar="TEXT", help="CFBundleDisplayName (default: NAME)")
    value("--icon", metavar="FILE", help="an .icns file, or a square PNG of 512 or 1024 pixels "
          "made into one: Contents/Resources/NAME.icns")
    value("--category", metavar="UTI",
          help="LSApplicationCategoryType, one of Apple's (public.app-category.productivity)")
    value("--file-type", metavar="EXT[,EXT...]:DESCRIPTION[:ROLE[:UTI]]", action="append",
          default=[], help="a document type the app opens, ROLE Editor (default) or Viewer "
          "(repeatable): of the app's own, or the system's type of the extension (txt: "
          "public.plain-text) or the content type UTI")
    value("--url-scheme", metavar="SCHEME", action="append", default=[],
          help="a URL scheme of the app's own that it opens (repeatable; not http, https, "
               "file, mailto...)")
    value("--plist-extra", metavar="FILE", help="an XML property list whose top-level keys are "
          "merged into Info.plist, replacing generated ones (usage strings, document types)")
    p.add_argument("--no-plist", action="store_true", help="write no Info.plist and no PkgInfo")
    value("--sign", metavar="IDENTITY",
          help="sign for distribution with this codesign identity, inside out (macOS only: "
               "codesign)")
    value("--entitlements", metavar="FILE", help="the launcher's entitlements (default: the "
          "repository's macosx/native/applauncher/entitlements.plist; with --sign, macOS only)")
    signers.add_options(value)
    value("--notarize", metavar="PROFILE", help="after signing: check-bundle --notarization, "
          "then notarize with notarytool's keychain profile PROFILE, staple and assess (needs "
          "--sign; macOS only: xcrun, spctl)")
    value("--zip", metavar="FILE", help="the finished bundle as a zip (made after stapling)")
    value("--dmg", metavar="FILE", help="the finished bundle in a disk image beside an "
          "/Applications link, signed with --sign's identity (macOS only)")
    p.add_argument("--train", action="store_true", help="run the bundle once (ARGS after -- as "
                   "the application's arguments) and keep the classes it loads as a class cache "
                   "in Contents/app (JDK 20 or later)")
    value("--train-timeout", metavar="SECONDS", default="120",
          help="the training run is stopped after SECONDS (default 120)")
    value("--train-for", metavar="SECONDS", help="--train with a run that is asked to stop "
          "after SECONDS, as its normal end (for an app that cannot end itself)")
    value("--check-bundle", metavar="FILE", help="the bundle checker (default: check-bundle "
          "beside the launcher); the bundle is checked as the launcher will read it")
    p.add_argument("--no-check", action="store_true", help="make the bundle without checking "
                   "it (no check-bundle needed, but for --train)")
    p.add_argument("--force", action="store_true", help="replace an existing NAME.app even when "
                   "it is not an application bundle")
    p.add_argument("--quiet", action="store_true", help="print only warnings and errors (and "
                   "check-bundle's findings): no phase lines, no notes such as the runtime's "
                   "modules or the number of libraries signed inside JARs")
    p.add_argument("--progress", action="store_true",
                   help="print the phase lines even when stderr is not a terminal, as it does "
                        "on one (but never with --quiet)")
    return p




def _value_options(parser):
    return {s for a in parser._actions if a.nargs is None and a.option_strings
            and not isinstance(a, argparse._StoreConstAction) for s in a.option_strings
            if s.startswith("--")}


def _flags(parser):
    return {s for a in parser._actions if a.option_strings and a.nargs == 0
            for s in a.option_strings}


# Options whose values are JVM options and application arguments, which may well start with "-"
# or "--", or be "-h": the next argument is always their value. Any other option's value may
# start with one "-" (a display name "-Notes-", codesign's ad hoc identity "-"), but one that is
# an option itself means the value was left out.
FREE_VALUES = frozenset(("--java-option", "--argument", "--jlink-option"))
HELP = ("-h", "--help")


def _is_option(arg):
    return arg.startswith("--") or arg in HELP


def wants_help(parser, argv):
    """Whether -h or --help stands as an option of its own before "--", not as a value."""
    values = _value_options(parser)
    i = 0
    while i < len(argv) and argv[i] != "--":
        arg = argv[i]
        if arg in HELP:
            return True
        if arg in values and i + 1 < len(argv) and (arg in FREE_VALUES
                                                    or not _is_option(argv[i + 1])):
            i += 1  # its value, whatever it looks like
        i += 1
    return False


def split_args(parser, argv):
    """The arguments in the form argparse reads without guessing (--option=value), and the
    training arguments after "--". A value that is missing, empty or another option is a usage
    error (except for the values of FREE_VALUES), as is a value that is not UTF-8."""
    values, flags = _value_options(parser), _flags(parser)
    out, train_args = [], []
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg == "--":
            train_args = argv[i + 1:]
            break
        option, eq, inline = arg.partition("=")
        if arg in flags:
            out.append(arg)
        elif option in values:
            if eq:
                value = inline
            else:
                value = argv[i + 1] if i + 1 < len(argv) else ""
                i += 1
            if not value or (_is_option(value) and option not in FREE_VALUES):
                raise UsageError("missing value for " + option)
            try:
                value.encode("utf-8")
            except UnicodeEncodeError:
                raise UsageError("invalid UTF-8 in " + option)
            out.append(option + "=" + value)
        else:
            raise UsageError("unknown argument: " + arg)
        i += 1
    return out, train_args


def has_control(text):
    return any(ord(c) < 0x20 or ord(c) == 0x7F or 0x80 <= ord(c) <= 0x9F for c in text)


def strip_slashes(path):
    # "dir/" would otherwise name the folder's contents for some copies.
    while path != "/" and path.endswith("/"):
        path = path[:-1]
    return path


@dataclasses.dataclass
class Build:
    """One run of the tool: the options, the paths worked out from them, and what must be
    undone should it end early."""

    options: argparse.Namespace
    train_args: List[str]
    name: str = ""
    launcher: str = ""
    config: str = ""
    home: str = ""  # the given runtime's home
    output: str = ""
    bundle: str = ""  # where NAME.app ends up
    staging: Optional[str] = None  # the folder beside the bundle's place that holds it until then
    installed: bool = False
    lock: Optional[runlock.RunLock] = None
    checker: Optional[str] = None
    version: str = "1.0"
    train_timeout: int = 120
    train_for: Optional[int] = None  # --train-for: the run is stopped then, as its normal end
    entitlements: Optional[str] = None
    signer: object = None  # the built-in signer's (machosign.Signer), None for codesign
    extra_plist: Optional[dict] = None
    icns_data: Optional[bytes] = None  # the .icns made from a PNG --icon
    linux_only: Optional[str] = None  # what makes the bundle run on Linux only
    file_types: list = dataclasses.field(default_factory=list)
    launchers: list = dataclasses.field(default_factory=list)  # (name, config) added
    launcher_classes: dict = dataclasses.field(default_factory=dict)  # NAME:CLASS ones
    cleanups: List[Callable[[], None]] = dataclasses.field(default_factory=list)

    @property
    def root(self):
        """The bundle as it is now: in the staging folder until it is put in place."""
        if self.installed:
            return self.bundle
        return os.path.join(self.staging, self.name + ".app")

    @property
    def contents(self):
        return os.path.join(self.root, "Contents")


# What each missing option's absence asks for, when more than its own name says it.
MISSING_HINTS = {
    "runtime": "give --jdk HOME or --runtime DIR",
    "config": "give --main-jar FILE, --main-class CLASS or --main-module MODULE (or --config "
              "FILE)",
}


def check_missing(o):
    """All the options that are missing, in one line."""
    missing = []
    for option in ("name", "launcher", "runtime", "config", "output"):
        # --jdk stands for --runtime, and the configuration options for --config.
        if option == "runtime" and o.jdk and not o.runtime:
            continue
        if option == "config" and config.given(o) and not o.config:
            continue
        if not getattr(o, option):
            missing.append(option)
    if not o.identifier and not o.no_plist and missing:
        missing.append("identifier")
    if not missing:
        return
    names = ["--" + m + (" (or give --no-plist)" if m == "identifier" else "") for m in missing]
    hints = [MISSING_HINTS[m] for m in missing if m in MISSING_HINTS]
    listed = names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]
    raise UsageError("missing " + listed + (": " + "; ".join(hints) if hints else ""))


def check_output_path(o):
    """--output dist/Notes.app names the bundle itself when it ends in NAME.app; a ':' in the
    bundle's path would split the JVM's class path there."""
    last = os.path.basename(o.output.rstrip("/"))
    if last.endswith(".app"):
        if last != o.name + ".app":
            raise UsageError("--output %s names a bundle other than --name %s: give the folder "
                             "that holds %s.app" % (o.output, o.name, o.name))
        o.output = os.path.dirname(o.output.rstrip("/")) or "."
    where = os.path.join(os.path.abspath(o.output), o.name + ".app")
    if ":" in where:
        raise UsageError("the bundle's path %s holds ':', which separates the JVM's class path "
                         "entries: choose an --output without it" % where)


def check_options(build):
    """The command line on its own (exit 2)."""
    o = build.options
    check_missing(o)
    if "/" in o.name or o.name in (".", ".."):
        raise UsageError("bad bundle name: " + o.name)
    if o.name.endswith(".app"):
        raise UsageError("--name takes the name without .app: " + o.name)
    if has_control(o.name):
        raise UsageError("control character in --name")
    if len(os.fsencode(o.name)) > MAX_NAME_BYTES:
        raise UsageError("--name is longer than %d bytes" % MAX_NAME_BYTES)
    if NAME_MACRO.search(o.name):
        # The launcher would expand it in the configuration's paths of the bundle's own files.
        raise UsageError("--name holds the launcher's macro %s: %s"
                         % (NAME_MACRO.search(o.name).group(0), o.name))
    check_output_path(o)
    if o.jdk:
        if o.runtime:
            raise UsageError("--runtime cannot go with --jdk: give one runtime")
        if o.link_runtime:
            raise UsageError("--link-runtime cannot go with --jdk")
    elif o.add_modules:
        raise UsageError("--add-modules needs --jdk")
    elif o.jlink_option:
        raise UsageError("--jlink-option needs --jdk")
    if o.add_modules:
        runtime.parse_modules(o.add_modules)
    config.check_options(o)
    signers.check_options(o)
    if o.no_plist:
        for option in ("identifier", "version", "display_name", "icon", "category",
                       "plist_extra", "file_type", "url_scheme", "add_launcher"):
            if getattr(o, option):
                raise UsageError("--no-plist cannot go with --" + option.replace("_", "-"))
        if o.sign:
            raise UsageError("--sign needs the Info.plist that --no-plist leaves out")
    else:
        if not o.identifier:
            raise UsageError("missing --identifier (or give --no-plist)")
        if not set(o.identifier) <= IDENTIFIER_CHARS:
            raise UsageError("bad identifier (only A-Z a-z 0-9 . - allowed): " + o.identifier)
        if len(o.identifier) > MAX_IDENTIFIER:
            raise UsageError("--identifier is longer than %d characters" % MAX_IDENTIFIER)
        if not all(IDENTIFIER_PART.fullmatch(part) for part in o.identifier.split(".")):
            raise UsageError("bad identifier (reverse-DNS, each part between dots holding a "
                             "letter or digit, as com.example.notes): " + o.identifier)
        build.version = o.version or "1.0"
        if not (build.version.isascii() and VERSION.fullmatch(build.version)):
            raise UsageError("--version takes one to three whole numbers separated by '.' "
                             "(1, 1.2 or 1.2.3): " + one_line(build.version))
        if any(len(n) > MAX_VERSION_DIGITS for n in build.version.split(".")):
            raise UsageError("--version takes numbers of at most %d digits: %s"
                             % (MAX_VERSION_DIGITS, build.version[:40]))
        for option in ("display_name", "category"):
            if getattr(o, option) and has_control(getattr(o, option)):
                raise UsageError("control character in --" + option.replace("_", "-"))
        if o.category:
            categories.check_category(o.category)
        build.file_types = doctypes.check(o.file_type, o.url_scheme)
    if o.sign:
        # Signing through the link would sign, and change, the runtime outside the bundle.
        if o.link_runtime:
            raise UsageError("--sign cannot go with --link-runtime")
    elif o.entitlements:
        raise UsageError("--entitlements needs --sign")
    if o.notarize and not o.sign:
        raise UsageError("--notarize needs --sign")
    for option in ("zip", "dmg"):
        if getattr(o, option) and os.path.isdir(getattr(o, option)):
            raise UsageError("--%s names a folder: %s" % (option, getattr(o, option)))
    o.app = [strip_slashes(path) for path in o.app]
    for path in o.app:
        if os.path.basename(path) == o.name + ".cfg":
            raise UsageError("--app %s would replace the configuration %s.cfg; give it with "
                             "--config" % (path, o.name))
    build.launchers, build.launcher_classes = launchers.parse(o.add_launcher, o.name)
    if build.launcher_classes and o.config:
        raise UsageError("--add-launcher NAME:CLASS needs the configuration written from options "
                         "(--main-jar ...), not --config: give NAME=CONFIG")
    # What goes into Contents/app by name: no two of one name, none in a configuration's place.
    config.check_names(config.copied(o) + [("--app", path) for path in o.app],
                       [n + ".cfg" for n in [o.name] + [n for n, _ in build.launchers]])
    timeout = o.train_timeout
    if not (timeout.isascii() and timeout.isdigit() and int(timeout) > 0):
        raise UsageError("--train-timeout needs a whole number of seconds above 0")
    build.train_timeout = min(int(timeout), 10 ** 7)
    if o.train_for is not None:
        if not (o.train_for.isascii() and o.train_for.isdigit() and int(o.train_for) > 0):
            raise UsageError("--train-for needs a whole number of seconds above 0")
        # A run that is to be stopped: its end is the normal one, and bounds it.
        o.train = True
        build.train_for = build.train_timeout = min(int(o.train_for), 10 ** 7)
    if build.train_args and not o.train:
        raise UsageError("arguments after -- need --train")
    build.name = o.name
    build.launcher = o.launcher
    build.config = o.config
    build.output = o.output
    build.bundle = os.path.join(os.path.abspath(o.output), o.name + ".app")


# ---- Phases: each takes the Build -------------------------------------------------------------

def check_inputs(build):
    """The files given (exit 1); nothing is written before these pass but the lock file that
    keeps other runs off the output."""
    o = build.options
    build.lock = runlock.RunLock(os.path.abspath(build.output), build.name + ".app")
    build.cleanups.append(build.lock.release)
    build.lock.acquire()
    if not (os.path.isfile(o.launcher) and os.access(o.launcher, os.X_OK)):
        raise ToolError("launcher not found or not executable: " + o.launcher)
    binaries.check_launcher(o.launcher)
    # With --jdk, the JDK stands for the runtime it makes until then: the same Java version.
    build.home = runtime.jdk_home(o.jdk) if o.jdk else runtime.check(o.runtime)
    build.linux_only = binaries.check_pair(o.launcher, build.home)
    if o.config:
        if not os.path.isfile(o.config):
            raise ToolError("configuration file not found: " + o.config)
    else:
        write_config(build)
    launchers.check_files(build.launchers)
    for path in o.app:
        if not os.path.exists(path):
            if os.path.islink(path):
                raise ToolError("dangling link in --app: " + path)
            raise ToolError("application file not found: " + path)
    if o.icon:
        if not os.path.isfile(o.icon):
            raise ToolError("icon not found: " + o.icon)
        with open(o.icon, "rb") as f:
            head = f.read(24)
        if icns.png_size(head) is not None:
            build.icns_data = icns.icns_from_png(o.icon)
        elif o.icon.lower().endswith(".png"):
            raise ToolError("not a PNG file: " + o.icon)
        elif head[:4] != ICNS_MAGIC:
            raise ToolError("the icon %s is neither a PNG nor an .icns file: give a square PNG "
                            "of 512 or 1024 pixels, or an .icns file" % o.icon)
    build.checker = checker.find(o.launcher, o.check_bundle)
    if build.checker is None and not o.no_check:
        raise ToolError("no check-bundle beside the launcher in %s; give --check-bundle FILE, or "
                        "--no-check to leave the bundle unchecked"
                        % (os.path.dirname(o.launcher) or "."))
    if o.train:
        training.check(build)
    if o.no_check and not o.jdk:
        # The checker warns about a runtime without a default archive itself; one made from
        # the JDK has it.
        runtime.warn_without_default_archive(build.home)
    if o.plist_extra:
        build.extra_plist = infoplist.load_extra(o.plist_extra)
    if o.sign:
        build.entitlements = o.entitlements or os.path.realpath(
            os.path.join(SCRIPT_DIR, "..", "macosx/native/applauncher/entitlements.plist"))
        if not os.path.isfile(build.entitlements):
            raise ToolError("entitlements file not found: " + build.entitlements)
        signers.prepare(build)
    check_downloads(build)
    if os.path.lexists(build.bundle) and not assemble.is_bundle(build.bundle) and not o.force:
        raise ToolError("%s is there and is not an application bundle (%s); give --force to "
                        "replace it" % (build.bundle, "a link" if os.path.islink(build.bundle)
                                        else "no Contents/MacOS"))
    output = os.path.realpath(build.output)
    for path in o.app:
        real = os.path.realpath(path)
        if os.path.isdir(real) and (output == real or output.startswith(real.rstrip("/") + "/")):
            raise ToolError("--app %s holds the output folder %s" % (path, build.output))


def write_config(build):
    """The configuration from the options, written where check-bundle can read it before the
    bundle is assembled (for --train's checks)."""
    o = build.options
    manifest_class = config.check_files(o)
    o.followed = classpath.follow(o)
    try:
        config.check_names(config.copied(o) + [("--app", path) for path in o.app],
                           [n + ".cfg" for n in [o.name] + [n for n, _ in build.launchers]])
    except UsageError as e:
        raise ToolError(str(e)) from None
    classpath.check_main_class(o, o.main_class or manifest_class, o.followed)
    work = runlock.make_temp("make-bundle-cfg.")
    build.cleanups.append(lambda: assemble.remove_tree(work))
    build.config = os.path.join(work, build.name + ".cfg")
    config.write(build.options, build.config, manifest_class)
    # The launchers given as NAME:CLASS: the main one's class path and JVM options, their own
    # main class, no arguments and no splash.
    for i, (name, path) in enumerate(build.launchers):
        if path is None:
            main_class = build.launcher_classes[name]
            other = copy.copy(o)
            other.argument, other.splash = [], None
            if o.main_module:
                other.main_module = o.main_module.partition("/")[0] + "/" + main_class
            else:
                other.main_class = main_class
            classpath.check_main_class(other, main_class, o.followed)
            path = os.path.join(work, name + ".cfg")
            config.write(other, path, manifest_class)
            build.launchers[i] = (name, path)


def check_downloads(build):
    """--notarize, --zip and --dmg: their tools and places, before anything is written."""
    o = build.options
    if o.dmg:
        archive.check_dmg(o.dmg)
    for option in ("zip", "dmg"):
        if getattr(o, option):
            archive.check_outside(build.bundle, getattr(o, option), "--" + option)
            folder = os.path.dirname(os.path.abspath(getattr(o, option)))
            if not os.path.isdir(folder):
                raise ToolError("--%s %s: the folder %s is not there" % (option,
                                                                         getattr(o, option),
                                                                         folder))
    if o.zip and o.dmg and os.path.abspath(o.zip) == os.path.abspath(o.dmg):
        raise UsageError("--zip and --dmg name the same file: " + o.zip)
    if o.notarize:
        if build.checker is None:
            raise ToolError("--notarize needs check-bundle (beside the launcher) for its "
                            "preflight")
        notarize.check_tools()


def assemble_app(build):
    # Absolute, as the paths in the checker's findings are: a relative one would be replaced
    # inside them by the bundle's place, and the current folder named twice.
    build.staging = assemble.make_staging(os.path.abspath(build.output), build.name + ".app")
    build.cleanups.append(lambda: build.staging and not build.installed
                          and assemble.remove_tree(build.staging))
    contents = build.contents
    for folder in ("MacOS", "app", "runtime/Contents"):
        os.makedirs(os.path.join(contents, folder))
    exe = os.path.join(contents, "MacOS", build.name)
    try:
        assemble.copy_file(build.launcher, exe, 0o755)
        os.chmod(exe, 0o755)
        assemble.copy_file(build.config, os.path.join(contents, "app", build.name + ".cfg"),
                           0o644)
    except OSError as e:
        raise ToolError("cannot copy %s: %s" % (e.filename, e.strerror or e))
    for path in build.options.app:
        name = os.path.basename(path)
        if name in ("", ".", ".."):
            name = os.path.basename(os.path.realpath(path))
        if not name:
            raise ToolError("--app %s: give a folder below the root" % path)
        assemble.TreeCopy("--app", utf8_names="--zip" if build.options.zip else None).copy(
            path, os.path.join(contents, "app", name))
    for option, path in config.copied(build.options):
        assemble.TreeCopy(option, utf8_names="--zip" if build.options.zip else None).copy(
            path, os.path.join(contents, "app", config.entry_name(path)))
    launchers.add(build.root, build.launcher, build.launchers)


def app_jars(options):
    """What jdeps reads for --jdk besides the module path: the configuration's JARs and class
    folders, and the JARs among --app (given, or at the top of a folder given)."""
    paths = [path for option, path in config.copied(options)
             if option in ("--main-jar", "--class-path")]
    paths += [path for _, path, _ in getattr(options, "followed", ())]
    for path in options.app:
        if os.path.isdir(path):
            paths += sorted(os.path.join(path, n) for n in os.listdir(path) if n.endswith(".jar"))
        elif path.endswith(".jar"):
            paths.append(path)
    unique = {}
    for path in paths:
        unique.setdefault(os.path.realpath(path), path)
    return list(unique.values())


def add_runtime(build):
    _add_runtime(build)
    try_java_options(build)


def _add_runtime(build):
    home = os.path.join(build.contents, "runtime/Contents/Home")
    o = build.options
    if o.jdk:
        modules, size = runtime.runtime_from_jdk(o.jdk, o.add_modules, app_jars(o), home,
                                                 o.module_path, o.jlink_option)
        found = ("jdeps" if not o.add_modules else "jdeps and --add-modules"
                 if o.add_modules.startswith("+") else "--add-modules")
        progress.note("runtime: %s (%s), %.1f MB" % (",".join(modules), found, size / 1e6))
        blindspots.note(app_jars(o) + runtime._jars(o.module_path), modules,
                        runtime.java_major(home))
        return
    if build.options.link_runtime:
        runtime.link_into(build.home, home)
    else:
        runtime.copy_into(build.home, home)


def try_java_options(build):
    """The JVM options, tried with the bundle's runtime once it is in place (and $APPDIR is a
    real folder), when that runtime runs here; check-bundle reads them from the configuration."""
    o = build.options
    if build.checker is None or not (o.java_option or o.config):
        return
    cfg = os.path.join(build.contents, "app", build.name + ".cfg")
    jvmoptions.try_options(build.checker, cfg, build.root, o.config)


def write_plists(build):
    o = build.options
    contents = build.contents
    icon_file = None
    if o.icon:
        os.makedirs(os.path.join(contents, "Resources"))
        icon_file = build.name + ".icns"
        icon_path = os.path.join(contents, "Resources", icon_file)
        if build.icns_data is not None:
            with open(icon_path, "wb") as f:
                f.write(build.icns_data)
        else:
            assemble.copy_file(o.icon, icon_path, 0o644)
    info = infoplist.app_plist(build.name, o.identifier, build.version, o.display_name,
                               icon_file, o.category)
    info.update(doctypes.plist_keys(o.identifier, build.file_types, o.url_scheme))
    if build.extra_plist is not None:
        info.update(build.extra_plist)
    paths = [os.path.join(contents, "Info.plist"),
             os.path.join(contents, "runtime/Contents/Info.plist")]
    infoplist.write(paths[0], info, o.plist_extra or "the generated Info.plist")
    infoplist.write_pkginfo(contents)
    infoplist.write(paths[1], infoplist.runtime_plist(build.name, o.identifier, build.version))
    infoplist.lint(paths)


def train(build):
    if build.launchers:
        warning("--train trains the launcher %s only; %s start%s without a class cache"
                % (build.name, ", ".join(n for n, _ in build.launchers),
                   "s" if len(build.launchers) == 1 else ""))
    root = build.root
    before = assemble.file_states(root, "Contents/app")
    # Marks the training run's processes, which keep it through setsid, by their environment.
    mark = "%d.%d" % (os.getpid(), time.monotonic_ns())
    os.environ[TRAINING_MARK] = mark
    try:
        training.train(build)
    finally:
        del os.environ[TRAINING_MARK]
        escaped = _marked_processes(mark)
        if escaped:
            warning("the training run left %d process(es) running in a session of their own "
                    "(setsid), which outlive this tool: end them (process %s)"
                    % (len(escaped), ", ".join(map(str, escaped[:5]))))
    own = ["Contents/app/%s.%s" % (build.name, ext) for ext in ("cfg", "aot", "jsa")]
    changed = assemble.changed_files(root, before, own)
    if changed:
        raise ToolError("the training run changed or removed %d of the bundle's own files, "
                        "first %s/%s; an application must not write into its bundle"
                        % (len(changed), build.bundle, changed[0]))


TRAINING_MARK = "TARNWICK_TRAINING_RUN"


def _marked_processes(mark):
    """The processes (Linux: /proc) whose environment holds the training run's mark."""
    needle = ("%s=%s" % (TRAINING_MARK, mark)).encode()
    try:
        pids = sorted(int(p) for p in os.listdir("/proc") if p.isdigit())
    except OSError:
        return []
    found = []
    for pid in pids:
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(pid)
        except OSError:
            continue
    return found


def install(build):
    """Last: only a bundle that has passed every phase takes the place of the old one."""
    assemble.install(build.staging, build.bundle, lambda: setattr(build, "installed", True))


def check_bundle(build):
    # A linked runtime leads out of the bundle by design: its findings are shown, not refused.
    if (not checker.check(build.checker, build.root, build.bundle)
            and not build.options.link_runtime):
        raise ToolError("the bundle has errors; it was not put in place: " + build.bundle)


def sign_jars(build):
    """Native libraries inside the JARs first: the bundle's signature covers the JARs. Before
    the training run too: a JAR whose size changed after it (a signed entry grows) makes the JVM
    refuse a dynamic archive (JDK 20 to 23) at every start, with a warning."""
    try:
        entries, jars = jarsign.sign_jars(os.path.join(build.root, "Contents/app"),
                                          signers.jar_signer(build))
    except ToolError as e:
        # The staging folder goes with the failure: the JAR is named where the bundle would be.
        raise ToolError(str(e).replace(build.root, build.bundle)) from None
    if entries and not build.options.quiet:
        errors.say(jarsign.summary(entries, jars))


def sign(build):
    signers.sign_bundle(build)
    if build.options.train:
        # codesign rewrote the application's own native libraries after the cache was made.
        training.stamp_cache(build.root, build.name)


def notarize_app(build):
    notarize.notarize_app(build.root, build.options.notarize, build.checker, build.bundle)


def make_zip(build):
    archive.make_zip(build.root, build.options.zip)


def make_dmg(build):
    o = build.options
    archive.make_dmg(build.root, o.dmg, o.display_name or build.name,
                     archive.dmg_signer(o.sign) if o.sign else None)


def notarize_dmg(build):
    notarize.notarize_dmg(build.options.dmg, build.options.notarize, build.root)


@dataclasses.dataclass
class Phase:
    name: str
    run: Callable[[Build], None]
    wanted: Callable[[Build], bool] = lambda build: True
    detail: Callable[[Build], str] = lambda build: ""


PHASES = [
    Phase("inputs", check_inputs),
    Phase("assemble", assemble_app, detail=lambda b: "%d path(s) into Contents/app"
          % (len(b.options.app) + len(config.copied(b.options)))),
    Phase("runtime", add_runtime, detail=lambda b: ("jlink from " if b.options.jdk else "link "
                                                    if b.options.link_runtime else "copy ")
          + b.home),
    Phase("plist", write_plists, wanted=lambda b: not b.options.no_plist,
          detail=lambda b: "Info.plist, PkgInfo"),
    Phase("sign jars", sign_jars, wanted=lambda b: bool(b.options.sign),
          detail=lambda b: "native libraries inside Contents/app's JARs"),
    Phase("train", train, wanted=lambda b: b.options.train,
          detail=lambda b: "%s.app, %s %d s" % (b.name, "for" if b.train_for else "at most",
                                                 b.train_timeout)),
    Phase("check", check_bundle, wanted=lambda b: not b.options.no_check,
          detail=lambda b: b.checker),
    Phase("sign", sign, wanted=lambda b: bool(b.options.sign),
          detail=lambda b: b.options.sign),
    # Downloads are made after stapling, so that they carry the ticket.
    Phase("notarize", notarize_app, wanted=lambda b: bool(b.options.notarize),
          detail=lambda b: "profile " + b.options.notarize),
    Phase("zip", make_zip, wanted=lambda b: bool(b.options.zip), detail=lambda b: b.options.zip),
    Phase("dmg", make_dmg, wanted=lambda b: bool(b.options.dmg), detail=lambda b: b.options.dmg),
    Phase("notarize dmg", notarize_dmg, wanted=lambda b: bool(b.options.dmg and b.options.notarize),
          detail=lambda b: b.options.dmg),
    # Only once every other phase has passed does the bundle take the old one's place.
    Phase("install", install, detail=lambda b: b.bundle),
]


class _Stopped(BaseException):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


def _on_signal(number, frame):
    raise _Stopped(128 + number)


def run_phases(build):
    wanted = [phase for phase in PHASES if phase.wanted(build)]
    for number, phase in enumerate(wanted, 1):
        line = progress.Phase(number, len(wanted), phase.name)
        line.start(phase.detail(build))
        phase.run(build)
        line.end()
    if build.linux_only:
        progress.status("note: the bundle runs on Linux only: its %s"
                        % ("launcher and runtime are Linux (ELF) files" if " and " in
                           build.linux_only else build.linux_only + " is a Linux (ELF) file"))


def main(argv=None):
    errors.PROG = os.environ.pop("TARNWICK_PROG", None) or os.path.basename(sys.argv[0])
    argv = sys.argv[1:] if argv is None else argv
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, _on_signal)
    build = None
    try:
        parser = build_parser()
        parser.prog = errors.PROG
        if wants_help(parser, argv):
            parser.print_help()
            return 0
        args, train_args = split_args(parser, argv)
        options = _parse(parser, args)
        build = Build(options=options, train_args=train_args)
        progress.configure(options.quiet, options.progress)
        check_options(build)
        run_phases(build)
        sys.stdout.flush()
        sys.stdout.buffer.write(os.fsencode(build.bundle) + b"\n")
        sys.stdout.buffer.flush()
        return 0
    except ToolError as e:
        text = str(e)
        if build is not None and build.staging and not build.installed:
            # Named where the packager will look for it, not in the staging folder.
            text = text.replace(build.root, build.bundle)
        errors.say(text)
        return e.code
    except KeyboardInterrupt:
        errors.say("interrupted" + _stopped_where(build))
        return 130
    except _Stopped as e:
        errors.say("stopped by signal %d%s" % (e.code - 128, _stopped_where(build)))
        return e.code
    except OSError as e:
        errors.say("%s%s" % (e.strerror or e, ": " + str(e.filename) if e.filename else ""))
        return 1
    except Exception as e:  # a fault of the tool's own: still one line, never a traceback
        errors.say("internal error: %s: %s" % (type(e).__name__, e))
        return 1
    finally:
        if build is not None:
            _undo(build)


def _stopped_where(build):
    """What a signal left: the install is never cut in two, so either the new bundle is in
    place or the old one is as it was."""
    if build is None or not build.bundle:
        return ""
    if build.installed:
        return "; the install had finished: the new bundle is in place at " + build.bundle
    return "; nothing was installed: %s is as it was" % build.bundle


def _undo(build):
    # No signal cuts the cleanup short.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_IGN)
    for cleanup in reversed(build.cleanups):
        try:
            cleanup()
        except Exception as e:  # said, never a traceback, and the other cleanups still run
            warning("could not remove what this run made: %s%s"
                    % (getattr(e, "strerror", None) or e,
                       ": " + str(e.filename) if getattr(e, "filename", None) else ""))


def _parse(parser, args):
    def fail(message):
        raise UsageError(message)

    parser.error = fail
    return parser.parse_args(args)
