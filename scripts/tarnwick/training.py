"""The class cache: a training run of the bundle's own launcher records the classes the
application loads, and the JVM writes them to a file in Contents/app that later starts map
instead of loading and linking each class again.

  JDK 24 and later   Contents/app/<name>.aot, -XX:AOTCache=$APPDIR/<name>.aot
  JDK 20 to 23       Contents/app/<name>.jsa, -XX:SharedArchiveFile=$APPDIR/<name>.jsa

Before JDK 20 a dynamic archive holds the application's absolute paths, so it stops working once
the user moves the application; those runtimes are refused. The cache is always made afresh: the
JVM does not notice that a JAR changed after the cache was made."""

import errno
import os
import re
import select
import signal
import stat
import subprocess
import sys
import time

from . import checker, errors, progress, runlock, runtime
from .assemble import copy_file, remove_tree
from .errors import ToolError, warning

# Seconds between asking a run to stop (SIGTERM, on which the JVM still writes what it recorded)
# and killing it.
STOP_GRACE = 15
CACHE_OPTIONS = ("-XX:AOTCache=", "-XX:AOTCacheOutput=", "-XX:AOTConfiguration=",
                 "-XX:AOTMode=", "-XX:SharedArchiveFile=", "-XX:ArchiveClassesAtExit=")
# The JVM's option variables of the packaging machine have no say in the training run.
DROPPED_ENV = ("JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS")
MIN_MAJOR = 20


def check_major(major):
    if major < MIN_MAJOR:
        raise ToolError(
            "--train needs a runtime of JDK 20 or later, this one is JDK %d: before JDK 20 its "
            "class archive would hold the application's absolute paths and be lost when the "
            "user moves the application" % major)


def used_home(check_bundle, cfg, root, given_home):
    """The home of the runtime that the launcher of the bundle at ROOT will use: the one given,
    unless app.runtime names another. None when that one is not there yet."""
    folder = checker.runtime_dir(check_bundle, cfg, root)
    if os.path.normpath(folder) == os.path.normpath(os.path.join(root, "Contents/runtime")):
        return given_home
    home = os.path.join(folder, "Contents/Home")
    return home if os.path.isdir(home) else None


def check(build):
    """Before anything is assembled: that a training run can make a cache for this runtime and
    configuration."""
    if build.checker is None:
        raise ToolError("--train needs check-bundle, which reads the configuration: give "
                        "--check-bundle FILE")
    home = used_home(build.checker, build.config, build.bundle, build.home)
    if home is not None:
        check_major(runtime.java_major(home))
    for value in checker.java_options(build.checker, build.config):
        if any(option in value for option in CACHE_OPTIONS):
            raise ToolError("configuration already sets a class cache option, which --train "
                            "sets itself: " + build.config)


class Run:
    """One bounded run of a program in its own session: its output (both streams) goes to our
    stderr; after SECONDS it is asked to stop, STOP_GRACE later killed. Whatever it started is
    ended with it, and no process it left behind holds the tool up."""

    def __init__(self, argv, seconds, cwd, env, sink=None):
        self.argv, self.seconds, self.cwd, self.env = argv, seconds, cwd, env
        self.sink = sink  # where the output goes: our stderr, unless a JvmOutput is given
        self.returncode = None
        self.stop = None  # None: ended by itself; "stopped" or "killed"
        self.pgid = None

    def kill(self):
        """Ends the whole group at once: for an interrupted tool."""
        if self.pgid is not None:
            try:
                os.killpg(self.pgid, signal.SIGKILL)
            except OSError:
                pass

    def _signal(self, sig):
        try:
            os.killpg(self.pgid, sig)
            return True
        except ProcessLookupError:
            return False
        except PermissionError:
            return False

    def _end_group(self):
        """SIGTERM to what is left of the group, SIGKILL after the grace period."""
        if not self._signal(signal.SIGTERM):
            return
        deadline = time.monotonic() + STOP_GRACE
        while time.monotonic() < deadline:
            if not self._signal(0):
                return
            time.sleep(0.05)
        self._signal(signal.SIGKILL)
        deadline = time.monotonic() + 2
        while self._signal(0) and time.monotonic() < deadline:
            time.sleep(0.05)

    def __call__(self):
        read_end, write_end = os.pipe()
        try:
            proc = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=write_end,
                                    stderr=write_end, cwd=self.cwd, env=self.env,
                                    start_new_session=True)
        except OSError as e:
            os.close(read_end)
            os.close(write_end)
            raise ToolError("cannot run %s: %s" % (self.argv[0], e.strerror or e))
        os.close(write_end)
        self.pgid = proc.pid
        progress.break_line()
        sys.stderr.flush()
        out = self.sink or sys.stderr.buffer
        reading = True
        started = time.monotonic()
        deadline = started + self.seconds
        shown = progress.Counter("s of the run's %d" % self.seconds)
        kill_at = None
        try:
            while proc.poll() is None:
                now = time.monotonic()
                if self.stop is None and now >= deadline:
                    self._signal(signal.SIGTERM)
                    self.stop, kill_at = "stopped", now + STOP_GRACE
                elif self.stop == "stopped" and now >= kill_at:
                    self._signal(signal.SIGKILL)
                    self.stop = "killed"
                shown.update(min(int(now - started), self.seconds))
                if reading and select.select([read_end], [], [], 0.2)[0]:
                    data = os.read(read_end, 65536)
                    if data:
                        out.write(data)
                        out.flush()
                    else:
                        reading = False
                elif not reading:
                    time.sleep(0.05)
            shown.done()
            self.returncode = proc.returncode
            self._end_group()
            # What is still in the pipe, without waiting for a writer that outlived the group.
            os.set_blocking(read_end, False)
            while reading:
                try:
                    data = os.read(read_end, 65536)
                except BlockingIOError:
                    break
                if not data:
                    break
                out.write(data)
            out.flush()
        finally:
            os.close(read_end)
            self.pgid = None if self.returncode is not None else self.pgid
        return self

    def failure(self):
        if self.returncode < 0:
            return "was ended by signal %d" % -self.returncode
        return "failed with exit code %d" % self.returncode


class JvmOutput:
    """The training run's output on its way to our stderr, without the JVM's lines about each
    class it cannot cache ("[0.5s][warning][aot] Skipping Foo: ..."), hundreds in a large app:
    those are kept for a log file and counted."""

    SKIPPING = re.compile(rb"^(\[[^\]]*\])*?\[warning\]\[(aot|cds)[^\]]*\] *Skipping ")

    def __init__(self, out):
        self.out, self.pending, self.skipped = out, b"", []

    def write(self, data):
        self.pending += data
        *lines, self.pending = self.pending.split(b"\n")
        for line in lines:
            self._line(line + b"\n")

    def _line(self, line):
        if self.SKIPPING.match(line):
            if len(self.skipped) < 100000:
                self.skipped.append(line)
        else:
            progress.break_line()
            self.out.write(line)

    def flush(self):
        self.out.flush()

    def close(self):
        if self.pending:
            self._line(self.pending)
            self.pending = b""
        self.out.flush()


def snapshot(root):
    """Every path under ROOT, relative and '/'-joined, found without following any link."""
    found = set()
    stack = [""]
    while stack:
        rel = stack.pop()
        try:
            entries = list(os.scandir(os.path.join(root, rel) if rel else root))
        except OSError:
            continue
        for entry in entries:
            path = rel + "/" + entry.name if rel else entry.name
            found.add(path)
            if entry.is_dir(follow_symlinks=False):
                stack.append(path)
    return found


def remove_inside(root, rel):
    """Removes ROOT/REL (a file, a link itself or a folder, however deep, without recursion),
    reaching it folder by folder from ROOT without following a link."""
    parts = rel.split("/")
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        for part in parts[:-1]:
            inner = os.open(part, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                            dir_fd=fd)
            os.close(fd)
            fd = inner
        remove_tree(parts[-1], dir_fd=fd)
    finally:
        os.close(fd)


def remove_leftovers(root, before, keep, shown_root):
    """Whatever the application wrote into its own bundle while it trained does not belong
    there: removes what is new since BEFORE, but KEEP."""
    new = snapshot(root) - before - set(keep)
    if not new:
        return
    ordered = sorted(new, key=os.fsencode)
    warning("removed %d path(s) the training run left in the bundle, first %s"
            % (len(new), shown_root + "/" + ordered[0]))
    try:
        for rel in ordered:
            parent = rel.rpartition("/")[0]
            if parent in new:
                continue  # goes with its folder
            remove_inside(root, rel)
    except OSError as e:
        raise ToolError("cannot remove what the training run left in the bundle: %s" % e)


def train(build):
    """Makes the class cache of the assembled bundle (build.root) by running it once with the
    training arguments, and adds the option that uses it to its configuration."""
    root = os.path.realpath(build.root)
    name = build.name
    app = os.path.join(root, "Contents/app")
    cfg = os.path.join(app, name + ".cfg")
    home = used_home(build.checker, cfg, root, build.home)
    if home is None:
        raise ToolError("the runtime that app.runtime names is not in the bundle: "
                        + checker.runtime_dir(build.checker, cfg, root))
    major = runtime.java_major(home)
    check_major(major)

    work = runlock.make_temp("make-bundle-train.")
    # Whatever the application left in its home and working folder, however deep.
    build.cleanups.append(lambda: remove_tree(work))
    for folder in ("cwd", "home"):
        os.mkdir(os.path.join(work, folder))
    # The application writes to its user's home (settings, caches): a throwaway one.
    user_home = os.path.join(work, "home")
    env = {k: v for k, v in os.environ.items() if k not in DROPPED_ENV}
    env["HOME"] = user_home
    with open(cfg, "rb") as f:
        original = f.read()
    before = snapshot(root)
    exe = os.path.join(root, "Contents/MacOS", name)

    def restore():
        with open(cfg, "wb") as f:
            f.write(original)

    def run(options, args):
        for option in ["-Duser.home=" + user_home] + options:
            checker.add_java_option(build.checker, cfg, option)
        bounded = Run([exe] + args, build.train_timeout, os.path.join(work, "cwd"), env, output)
        build.cleanups.append(bounded.kill)
        try:
            bounded()
        finally:
            restore()
        return bounded

    ext = "aot" if major >= 24 else "jsa"
    cache = os.path.join(work, name + "." + ext)
    aotconf = os.path.join(work, name + ".aotconf")
    if ext == "aot":
        record = ["-XX:AOTMode=record", "-XX:AOTConfiguration=" + aotconf]
    else:
        record = ["-XX:ArchiveClassesAtExit=" + cache]
    output = JvmOutput(sys.stderr.buffer)
    recorded = run(record, build.train_args)
    keep = ["Contents/app/%s.aot" % name, "Contents/app/%s.jsa" % name]
    limit = build.train_timeout
    made = False
    if recorded.stop == "killed":
        warning("training run did not stop within %d s and was killed; the bundle has no class "
                "cache" % (limit + STOP_GRACE))
    else:
        if recorded.stop == "stopped" and getattr(build, "train_for", None):
            pass  # --train-for: the stop is the run's normal end
        elif recorded.stop == "stopped":
            warning("training run did not end within %d s and was stopped; the class cache "
                    "holds the classes loaded until then" % limit)
        elif recorded.returncode != 0:
            raise ToolError("training run of %s.app %s" % (name, recorded.failure()))
        made = _make_cache(build, run, ext, cache, aotconf, recorded.stop is not None)
    output.close()
    _log_skipped(build, output.skipped)
    remove_leftovers(root, before, keep, build.bundle)
    if made:
        target = os.path.join(app, name + "." + ext)
        if os.path.lexists(target):
            remove_inside(root, "Contents/app/%s.%s" % (name, ext))
        _move_cache(cache, target)
        option = "-XX:AOTCache=" if ext == "aot" else "-XX:SharedArchiveFile="
        checker.add_java_option(build.checker, cfg, "%s$APPDIR/%s.%s" % (option, name, ext))
        # After that edit: check-bundle warns of a cache older than any file of the application.
        stamp_cache(build.root, name)


def _move_cache(cache, target):
    """Moves the class cache the JVM wrote in the work folder into the bundle: a regular file
    only (the application ran with that folder in reach, and a link there would lead the
    bundle's cache out of it), renamed where it can be, else copied and then removed."""
    info = os.lstat(cache)
    if not stat.S_ISREG(info.st_mode):
        raise ToolError("the training run's class cache %s is not a regular file" % cache)
    try:
        os.rename(cache, target)
    except OSError as e:
        if e.errno != errno.EXDEV:
            raise
        copy_file(cache, target, stat.S_IMODE(info.st_mode), info.st_size)
        os.unlink(cache)


def _log_skipped(build, lines):
    """The JVM's lines about classes it left out of the cache, in NAME-training.log beside the
    bundle, and their count in one line (--quiet or not: it stands for output always shown)."""
    if not lines:
        return
    log = os.path.join(os.path.dirname(build.bundle), build.name + "-training.log")
    try:
        with open(log, "wb") as f:
            f.writelines(lines)
    except OSError as e:
        log = "not written: %s" % (e.strerror or e)
    names = {line.split(b"Skipping ", 1)[-1].split(b":", 1)[0] for line in lines}
    errors.say("note: the JVM left %d class(es) out of the class cache; its %d \"Skipping\" "
               "line(s) are in %s" % (len(names), len(lines), log))


def stamp_cache(root, name):
    """Gives the class cache made for NAME, if there is one, the time of the newest file in
    Contents/app (or now, when that is later): check-bundle warns of a cache older than any file
    of the application, and the tool writes some after the cache (the configuration's edit, the
    native libraries that codesign rewrites in place), none of which changes a class. Only the
    time changes: a signature over the cache's bytes stays valid."""
    app = os.path.join(root, "Contents/app")
    caches = [os.path.join(app, name + ext) for ext in (".aot", ".jsa")]
    caches = [path for path in caches if os.path.isfile(path) and not os.path.islink(path)]
    if not caches:
        return
    newest = time.time_ns()
    for folder, _, files in os.walk(app):
        for file in files:
            info = os.lstat(os.path.join(folder, file))
            if stat.S_ISREG(info.st_mode):
                newest = max(newest, info.st_mtime_ns)
    for path in caches:
        os.utime(path, ns=(newest, newest), follow_symlinks=False)


def _make_cache(build, run, ext, cache, aotconf, stopped):
    if ext == "jsa":
        if os.path.isfile(cache) and os.path.getsize(cache) > 0:
            return True
        if not stopped:
            raise ToolError("training run wrote no class archive")
        warning("the stopped training run wrote no class archive; the bundle has no class cache")
        return False
    if not (os.path.isfile(aotconf) and os.path.getsize(aotconf) > 0):
        if not stopped:
            raise ToolError("training run wrote no class list")
        warning("the stopped training run wrote no class list; the bundle has no class cache")
        return False
    # The JVM makes the cache from the recorded list and exits without running the application.
    made = run(["-XX:AOTMode=create", "-XX:AOTConfiguration=" + aotconf, "-XX:AOTCache=" + cache],
               [])
    if made.returncode != 0 or made.stop or not (os.path.isfile(cache)
                                                 and os.path.getsize(cache) > 0):
        raise ToolError("the JVM could not make the class cache from the training run (exit "
                        "code %d)" % made.returncode)
    return True
