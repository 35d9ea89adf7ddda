"""One run per output: a lock file beside the bundle (dist/.Notes.app.lock) that holds the run's
process id and every temporary path it makes, so that what a killed run left is found and removed
by the next one.

The lock is flock's, so it goes with the process that held it however that ends; a run that gets
it reads the paths its dead predecessor listed and removes those that are still what the tool
makes (by exact path and name, owned by this user, never through a link)."""

import errno
import fcntl
import json
import os
import re
import secrets
import stat
import tempfile
import time

from .errors import ToolError, warning

# What the tool makes, by name: its staging folders, the folder of a written configuration,
# the training run's, a zip being written and a disk image's folder.
_MADE = re.compile(r"\.tarnwick-.+|make-bundle-cfg\..+|make-bundle-train\..+|\..+\.partial")

_current = None


def record(path):
    """Notes PATH, just made by this run, in the lock file of the run (when it holds one)."""
    if _current is not None:
        _current.record(path)


def make_temp(prefix, suffix="", folder=None, is_dir=True):
    """A new folder (or, with IS_DIR false, an empty file opened for writing: (fd, path)) of a
    name of its own in FOLDER (the temporary folder by default), noted in the lock file before
    it is made: a run killed just after making it still leaves it listed for the next. A name
    that turns out taken is struck from the list again, since this run did not make it."""
    folder = os.path.abspath(folder or tempfile.gettempdir())
    for _ in range(100):
        path = os.path.join(folder, prefix + secrets.token_hex(6) + suffix)
        record(path)
        try:
            if is_dir:
                os.mkdir(path, 0o700)
                return path
            return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600), path
        except FileExistsError:
            if _current is not None:
                _current.record(path, taken=True)
    raise ToolError("cannot make a temporary %s in %s" % ("folder" if is_dir else "file", folder))


class RunLock:
    def __init__(self, output, bundle_name):
        self.output = output
        self.path = os.path.join(output, "." + bundle_name + ".lock")
        self.bundle = os.path.join(output, bundle_name)
        self.fd = None
        self.made_output = False

    def acquire(self):
        """Takes the lock, or fails naming the run that holds it; then removes what a dead run
        left."""
        global _current
        try:
            if not os.path.isdir(self.output):
                os.makedirs(self.output)
                self.made_output = True
            while True:
                fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC | os.O_NOFOLLOW,
                             0o644)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except OSError as e:
                    if e.errno not in (errno.EWOULDBLOCK, errno.EAGAIN):
                        os.close(fd)
                        raise
                    pid = _holder(fd)
                    os.close(fd)
                    raise ToolError("another run (process %s) is making %s; wait until it ends"
                                    % (pid, self.bundle)) from None
                # A run that ended removed the file it locked: the lock is on the file there now.
                try:
                    same = os.path.samestat(os.fstat(fd), os.stat(self.path,
                                                                  follow_symlinks=False))
                except FileNotFoundError:
                    same = False
                if same:
                    break
                os.close(fd)
        except OSError as e:
            raise ToolError("cannot lock %s: %s" % (self.path, e.strerror or e)) from None
        self.fd = fd
        _current = self
        left = os.read(fd, 1 << 20)
        # The process id over the old first line, then the rest cut: a run that finds the file
        # locked reads this run's id, never an empty file.
        head = b"pid %d\n" % os.getpid()
        os.pwrite(fd, head, 0)
        os.ftruncate(fd, len(head))
        os.lseek(fd, len(head), os.SEEK_SET)
        self._sweep(left)

    def record(self, path, taken=False):
        """A line of its own for PATH; TAKEN strikes it out again ("-" before it)."""
        folder, name = os.path.split(os.path.abspath(path))
        line = ("-" if taken else "") + json.dumps(os.path.join(os.path.realpath(folder), name))
        os.write(self.fd, (line + "\n").encode("ascii"))

    def _sweep(self, text):
        lines = text.decode("utf-8", "replace").split("\n")
        pid = lines[0].partition(" ")[2]
        paths = []
        for line in lines[1:]:
            taken = line.startswith("-")
            try:
                path = json.loads(line[1:] if taken else line)
            except ValueError:
                continue
            if isinstance(path, str) and taken:
                paths = [p for p in paths if p != path]
            elif isinstance(path, str):
                paths.append(path)
        # A run killed between the two renames of its install left no bundle in place: the old
        # one, moved aside, goes back first.
        for path in paths:
            old = os.path.join(path, "old")
            if (os.path.basename(path).startswith(".tarnwick-old-")
                    and os.path.dirname(path) == os.path.realpath(self.output)
                    and not os.path.lexists(self.bundle) and os.path.isdir(old)
                    and not os.path.islink(old)):
                os.rename(old, self.bundle)
                warning("put back %s, which an earlier run (process %s) had moved aside when it"
                        " was ended" % (self.bundle, pid))
        removed = [path for path in paths if _remove_made(path)]
        if removed:
            warning("removed %d path(s) that an earlier run (process %s) left when it was "
                    "ended, first %s" % (len(removed), pid, removed[0]))

    def release(self):
        global _current
        if self.fd is None:
            return
        # Removed while still held: a run waiting on this file then finds it gone and tries again.
        try:
            os.unlink(self.path)
        except OSError:
            pass
        os.close(self.fd)
        self.fd = None
        _current = None
        if self.made_output:
            try:
                os.rmdir(self.output)
            except OSError:
                pass


def _holder(fd):
    """The process id on the first line of a lock file that another run holds; it writes it just
    after taking the lock, so a moment is allowed for it."""
    for _ in range(40):
        line = os.pread(fd, 64, 0).split(b"\n", 1)[0].decode("ascii", "replace")
        if re.fullmatch(r"pid \d+", line):
            return line[4:]
        time.sleep(0.025)
    return "unknown"


def _remove_made(path):
    """Removes PATH if it is still what a run of the tool made there: its name one of the tool's,
    its folder reached without a link, owned by this user, itself no link."""
    from .assemble import remove_tree

    folder, name = os.path.split(path)
    if not os.path.isabs(path) or not _MADE.fullmatch(name) or os.path.realpath(folder) != folder:
        return False
    try:
        info = os.lstat(path)
    except OSError:
        return False
    if info.st_uid != os.getuid() or stat.S_ISLNK(info.st_mode):
        return False
    try:
        remove_tree(path)
    except OSError as e:
        warning("cannot remove %s, which an earlier run left: %s" % (path, e.strerror or e))
        return False
    return True
