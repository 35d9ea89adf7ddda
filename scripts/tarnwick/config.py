"""Writes the launcher's configuration file from the packager's options (--main-jar,
--java-option...).

The file is written in exactly the syntax the launcher reads: LF line endings, no byte-order mark,
only the [Application], [JavaOptions] and [ArgOptions] sections, one `name=value` line per value.
The format has no escapes, so a value holding a line feed, a carriage return or a NUL byte cannot
be written at all and is refused. Files the configuration names are copied into Contents/app and
named through $APPDIR, which the launcher expands, so the bundle can move.
"""

import lzma
import os
import re
import struct
import zipfile
import zlib

from .errors import ToolError, UsageError

# What zipfile raises on a damaged or hostile archive besides BadZipFile: a name flagged UTF-8
# that is not (ValueError), a compression method it lacks (NotImplementedError), an encrypted
# entry (RuntimeError), a short or broken record or stream.
ZIP_ERRORS = (OSError, zipfile.BadZipFile, RuntimeError, EOFError, zlib.error, ValueError,
              NotImplementedError, struct.error, lzma.LZMAError)

# The options that make up a configuration, as argparse stores them (dest, option).
OPTIONS = [
    ("main_jar", "--main-jar"),
    ("main_class", "--main-class"),
    ("main_module", "--main-module"),
    ("module_path", "--module-path"),
    ("class_path", "--class-path"),
    ("java_option", "--java-option"),
    ("argument", "--argument"),
    ("splash", "--splash"),
    ("app_version", "--app-version"),
]

# What the format cannot carry in a value: a line feed ends the line, a carriage return stays in
# it, and the runtime reads its arguments only up to a NUL.
_UNWRITABLE = {"\n": "a line feed", "\r": "a carriage return", "\0": "a NUL byte"}

# The launcher replaces these in every value; a file name holding one would name another file.
_MACRO = re.compile(r"\$(APPDIR|BINDIR|ROOTDIR)")

# Far above any manifest (they list attributes, and at most a signature's digests per entry).
MANIFEST_LIMIT = 16 << 20

# A Java binary name: dot-separated identifiers (module names have the same form).
_JAVA_NAME = re.compile(r"[^\W\d][\w$]*(\.[^\W\d][\w$]*)*")


def given(opts):
    """The configuration options given on the command line, in the table's order."""
    return [option for dest, option in OPTIONS if getattr(opts, dest, None)]


def check_options(opts):
    """The command-line rules: one form of configuration, something to start, writable values."""
    options = given(opts)
    if getattr(opts, "config", None):
        if options:
            raise UsageError("--config cannot go with %s: give the configuration one way"
                             % options[0])
        return
    if not (opts.main_jar or opts.main_class or opts.main_module):
        raise UsageError("nothing to start: give --main-jar, --main-class or --main-module "
                         "(or --config)")
    if opts.main_module and (opts.main_jar or opts.main_class):
        raise UsageError("--main-module cannot go with %s"
                         % ("--main-jar" if opts.main_jar else "--main-class"))
    for dest, option in OPTIONS:
        value = getattr(opts, dest)
        for item in value if isinstance(value, list) else [value] if value else []:
            _check_value(option, item)
    if opts.main_class and not _JAVA_NAME.fullmatch(opts.main_class):
        raise UsageError("--main-class is not a Java class name: %s" % opts.main_class)
    if opts.main_module:
        module, slash, main_class = opts.main_module.partition("/")
        if not _JAVA_NAME.fullmatch(module) or (slash and not _JAVA_NAME.fullmatch(main_class)):
            raise UsageError("--main-module takes MODULE or MODULE/CLASS: %s" % opts.main_module)
    check_names(copied(opts))


def _check_value(option, value):
    if value == "":
        raise UsageError("empty value for %s" % option)
    for char, what in _UNWRITABLE.items():
        if char in value:
            raise UsageError("%s holds %s, which the configuration file cannot hold"
                             % (option, what))


def copied(opts):
    """(option, path) of each file or folder that goes into Contents/app, in the cfg's order."""
    items = []
    if opts.main_jar:
        items.append(("--main-jar", opts.main_jar))
    items += [("--class-path", p) for p in opts.class_path]
    items += [("--module-path", p) for p in opts.module_path]
    # What the JARs' Class-Path attributes name (see classpath.follow), once they were read.
    items += [("Class-Path", p) for _, p, copy in getattr(opts, "followed", ()) if copy]
    if opts.splash:
        items.append(("--splash", opts.splash))
    return items


def entry_name(path):
    """The name a copied file or folder has in Contents/app."""
    stripped = path.rstrip("/") or path
    return os.path.basename(stripped)


def check_names(entries, reserved=()):
    """Refuses (option, path) entries that cannot all have their names in Contents/app: names
    the configuration cannot hold, two of one name, and the names in `reserved` (the launchers'
    configuration files)."""
    seen = {name.lower(): None for name in reserved}
    for option, path in entries:
        name = entry_name(path)
        if option == "--app":
            if name.lower() in seen and seen[name.lower()] is None:
                raise UsageError("--app %s would replace the launcher configuration %s"
                                 % (path, name))
        elif name in ("", ".", ".."):
            raise UsageError("%s needs a file or folder with a name: %s" % (option, path))
        elif _MACRO.search(name):
            raise UsageError("%s %s: the launcher would expand the $ name in it" % (option, path))
        elif ":" in name and option != "--splash":
            raise UsageError("%s %s: ':' separates path list entries" % (option, path))
        elif name.lower() in seen and seen[name.lower()] is None:
            raise UsageError("%s %s would replace the launcher configuration %s"
                             % (option, path, name))
        # Finder's file system ignores case: Lib.jar and lib.jar would be one file.
        if seen.get(name.lower()):
            first = seen[name.lower()]
            raise UsageError("%s %s and %s %s would both be Contents/app/%s"
                             % (first[0], first[1], option, path, name))
        seen[name.lower()] = (option, path)


def check_files(opts):
    """What the files given must be (exit 1 otherwise); returns the main class a JAR names."""
    for option, path in copied(opts):
        if not os.path.exists(path):
            raise ToolError("%s not found: %s" % (option, path))
    for option, path in [("--main-jar", opts.main_jar), ("--splash", opts.splash)]:
        if path and not os.path.isfile(path):
            raise ToolError("%s is not a file: %s" % (option, path))
    if opts.main_jar and not opts.main_class:
        main_class = manifest_main_class(opts.main_jar)
        if not main_class:
            raise ToolError("%s has no Main-Class in its manifest; give --main-class"
                            % opts.main_jar)
        return main_class
    return None


def manifest_main_class(jar):
    """The Main-Class of a JAR's manifest, or None."""
    return manifest_attributes(jar).get("main-class") or None


def manifest_attributes(jar):
    """The attributes of a JAR manifest's main section, by lower-case name; {} without one."""
    try:
        with zipfile.ZipFile(jar) as archive:
            try:
                # Read with a bound: the sizes in a ZIP directory are only claims.
                with archive.open("META-INF/MANIFEST.MF") as manifest:
                    raw = manifest.read(MANIFEST_LIMIT + 1)
            except KeyError:
                return {}
        if len(raw) > MANIFEST_LIMIT:
            raise ToolError("the manifest of %s is larger than %d MiB"
                            % (jar, MANIFEST_LIMIT >> 20))
    except ZIP_ERRORS as e:
        raise ToolError("not a JAR: %s: %s" % (jar, " ".join(str(e).split())))
    text = raw.decode("utf-8", "replace").replace("\r\n", "\n").replace("\r", "\n")
    # The main section ends at the first empty line; a line starting with a space continues
    # the one before.
    logical = []
    for line in text.split("\n"):
        if line == "":
            break
        if line.startswith(" ") and logical:
            logical[-1] += line[1:]
        else:
            logical.append(line)
    found = {}
    for line in logical:
        name, sep, value = line.partition(":")
        if sep:
            found.setdefault(name.lower(), value.strip())
    return found


def render(opts, manifest_class=None):
    """The configuration file's bytes. `manifest_class` is the main JAR's Main-Class, which is
    used when the JAR cannot be started with -jar (java ignores the class path then)."""
    app = "$APPDIR/"
    lines = ["[Application]"]
    class_path = [app + entry_name(p) for p in opts.class_path]
    class_path += [app + name for name, _, _ in getattr(opts, "followed", ())]
    main_class = opts.main_class
    if opts.main_jar:
        jar = app + entry_name(opts.main_jar)
        if main_class or class_path:
            main_class = main_class or manifest_class
            class_path.insert(0, jar)
        else:
            lines.append("app.mainjar=" + jar)
    if main_class:
        lines.append("app.mainclass=" + main_class)
    if opts.main_module:
        lines.append("app.mainmodule=" + opts.main_module)
    lines += ["app.classpath=" + p for p in class_path]
    if opts.module_path:
        # One value: the launcher passes --module-path once per value and the JVM reads one.
        lines.append("app.modulepath=" + ":".join(app + entry_name(p) for p in opts.module_path))
    if opts.splash:
        lines.append("app.splash=" + app + entry_name(opts.splash))
    if opts.app_version:
        lines.append("app.version=" + opts.app_version)
    if opts.java_option:
        lines += ["", "[JavaOptions]"] + ["java-options=" + o for o in opts.java_option]
    if opts.argument:
        lines += ["", "[ArgOptions]"] + ["arguments=" + a for a in opts.argument]
    # Bytes the command line carried that are not UTF-8 go into the file as they came.
    return ("\n".join(lines) + "\n").encode("utf-8", "surrogateescape")


def write(opts, path, manifest_class=None):
    with open(path, "wb") as f:
        f.write(render(opts, manifest_class))
