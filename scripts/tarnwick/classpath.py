"""The application's class path as the JVM will see it in the bundle: the JARs that manifests'
Class-Path attributes name, followed as the JVM follows them, and the main class looked up where
the JVM will look for it.

A Class-Path entry is a URL relative to the folder of the JAR that names it (`lib/cli.jar`,
`../share/x.jar`, `cli%20tools.jar`), or a `file:` URL. The JVM reads the JARs it names on the
packager's disk, where they are; a Mac has none of them. So each one is copied into
Contents/app (or found in an --app folder that is copied) and named through $APPDIR in the
configuration."""

import difflib
import os
import urllib.parse
import zipfile

from . import config
from .errors import ToolError

# Far above any real application, and bounds the work on a folder given by mistake (/).
MAX_CLASSES = 1 << 20


def _entries(jar):
    """(entry text, local path or None) of the Class-Path in JAR's manifest; None for an entry
    that names no local file (http:...)."""
    value = config.manifest_attributes(jar).get("class-path", "")
    base = os.path.dirname(os.path.abspath(jar))
    found = []
    for token in value.split():
        parts = urllib.parse.urlsplit(token)
        if parts.scheme and parts.scheme != "file" or parts.netloc not in ("", "localhost"):
            found.append((token, None))
            continue
        path = urllib.parse.unquote(parts.path)
        folder = path.endswith("/")
        path = os.path.normpath(os.path.join(base, path))
        found.append((token, path + "/" if folder else path))
    return found


def _under(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def follow(opts):
    """The files that the Class-Path attributes of --main-jar and --class-path JARs name, and of
    the JARs those name in turn: [(name under Contents/app, path, whether it is copied there)].
    One that is given already (or lies in a copied --app folder) is named where it goes, not
    copied again. An entry that names no file here is refused."""
    given = [p for option, p in config.copied(opts) if option in ("--main-jar", "--class-path")]
    seen = {os.path.realpath(p) for p in given}
    followed = []
    # (the JAR, its name under Contents/app)
    queue = [(p, _in_app(opts, p) or config.entry_name(p)) for p in given if os.path.isfile(p)]
    while queue:
        jar, jar_name = queue.pop(0)
        for token, path in _entries(jar):
            if path is None:
                raise ToolError("the Class-Path of %s names %s, which is no file here; put the "
                                "JAR beside it and name it by a relative path" % (jar, token))
            check_inside(jar, jar_name, token)
            local = path.rstrip("/") or path
            if not os.path.exists(local):
                raise ToolError("the Class-Path of %s names %s, which is not there (%s); put it "
                                "there, or give the manifest without it" % (jar, token, local))
            real = os.path.realpath(local)
            if real in seen:
                continue
            seen.add(real)
            name = _in_app(opts, local)
            followed.append((name or config.entry_name(local), local, name is None))
            if os.path.isfile(local):
                queue.append((local, name or config.entry_name(local)))
    return followed


def check_inside(jar, jar_name, token):
    """Refuses a Class-Path entry that leads out of the bundle from where JAR lies in it
    (Contents/app/JAR_NAME): the JVM reads the manifest on the user's Mac too, and would load
    what lies there outside the bundle (`../../../x.jar` from Contents/app is beside the app),
    before the bundle's own copy."""
    path = urllib.parse.unquote(urllib.parse.urlsplit(token).path)
    inside = os.path.normpath(os.path.join("Contents/app", os.path.dirname(jar_name), path))
    if os.path.isabs(path) or inside == ".." or inside.startswith("../"):
        raise ToolError("the Class-Path of %s names %s, which from Contents/app/%s leads out of "
                        "the bundle: the JVM would look for it there on the user's Mac; give the "
                        "JAR a manifest whose Class-Path names JARs beside or below it, or none "
                        "(the tool puts --class-path JARs on the class path itself)"
                        % (jar, token, jar_name))


def _in_app(opts, path):
    """PATH's name under Contents/app when an --app file or folder copies it there, else None."""
    for app in opts.app:
        if _under(path, app):
            rel = os.path.relpath(os.path.realpath(path), os.path.realpath(app))
            top = config.entry_name(app) or os.path.basename(os.path.realpath(app))
            return top if rel == "." else top + "/" + rel
    return None


# ---- The main class ----------------------------------------------------------------------------

def _class_name(entry):
    """The class an entry of a JAR or a folder holds (`a/b/C.class` is a.b.C), or None."""
    if not entry.endswith(".class"):
        return None
    if entry.startswith("META-INF/versions/"):
        entry = entry.split("/", 3)[3] if entry.count("/") >= 3 else ""
    if entry.startswith("META-INF/") or entry.endswith("module-info.class"):
        return None
    return entry[:-len(".class")].replace("/", ".")


def classes_in(path):
    """The class names a JAR or a folder of classes holds."""
    names = set()
    if os.path.isdir(path):
        for folder, dirs, files in os.walk(path):
            dirs.sort()
            rel = os.path.relpath(folder, path)
            for file in files:
                name = _class_name(file if rel == "." else rel.replace(os.sep, "/") + "/" + file)
                if name:
                    names.add(name)
            if len(names) > MAX_CLASSES:
                break
        return names
    try:
        with zipfile.ZipFile(path) as archive:
            for entry in archive.namelist()[:MAX_CLASSES]:
                name = _class_name(entry)
                if name:
                    names.add(name)
    except config.ZIP_ERRORS:
        pass
    return names


def _module_path_parts(path):
    """What a module path entry holds: a modular JAR, an exploded module, or a folder of
    those."""
    if not os.path.isdir(path) or os.path.isfile(os.path.join(path, "module-info.class")):
        return [path]
    return [os.path.join(path, n) for n in sorted(os.listdir(path))]


def _nearest(name, names):
    """The class among NAMES nearest to NAME, by its simple name first (a typo in Jmoll)."""
    outer = sorted(n for n in names if "$" not in n)
    close = difflib.get_close_matches(name, outer, n=1, cutoff=0.6)
    if not close:
        simple = {n.rpartition(".")[2]: n for n in outer}
        close = [simple[s] for s in difflib.get_close_matches(
            name.rpartition(".")[2], list(simple), n=1, cutoff=0.7)]
    return close[0] if close else None


def check_main_class(opts, main_class, followed):
    """Refuses a main class that the class path (or the main module) does not hold, naming the
    nearest class there, or the --app file that holds it off the class path."""
    if opts.main_module:
        module, slash, main_class = opts.main_module.partition("/")
        if not slash:
            return  # the module names its own main class
        where = "module path"
        parts = [p for entry in opts.module_path for p in _module_path_parts(entry)]
    else:
        where = "class path"
        parts = [p for option, p in config.copied(opts) if option in ("--main-jar",
                                                                        "--class-path")]
        parts += [path for _, path, _ in followed]
    names = set()
    for part in parts:
        names |= classes_in(part)
        if main_class in names:
            return
    for app in opts.app:
        for part in _module_path_parts(app) if os.path.isdir(app) else [app]:
            if main_class in classes_in(part):
                raise ToolError("the main class %s is in --app %s, which is not on the %s: give "
                                "it with --%s" % (main_class, part, where, where.replace(" ", "-")))
    if not parts:
        raise ToolError("the main class %s has nothing to be found in: give --main-jar or "
                        "--class-path with the JAR that holds it" % main_class)
    nearest = _nearest(main_class, names)
    raise ToolError("the main class %s is not on the %s (%s)%s"
                    % (main_class, where, ", ".join(os.path.basename(p.rstrip("/")) or p
                                                    for p in parts[:4])
                       + (", ..." if len(parts) > 4 else ""),
                       "; did you mean %s?" % nearest if nearest else ""))
