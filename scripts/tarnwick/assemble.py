"""Copying into the bundle: the launcher, the configuration and the application's files, into a
folder beside the bundle that takes its place only once it is complete."""

import os
import shutil
import signal
import stat
import sys
import tempfile

from .errors import ToolError, one_line

_CHUNK = 1 << 20


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


UMASK = _umask()


def _copy_data(fd_in, fd_out, size):
    if sys.platform.startswith("linux"):
        copied = 0
        while copied < size:
            sent = os.sendfile(fd_out, fd_in, None, size - copied)
            if sent == 0:  # the file shrank while it was copied
                return
            copied += sent
        # A file that grew since it was looked at gets the rest too.
        while os.sendfile(fd_out, fd_in, None, _CHUNK):
            pass
        return
    while True:
        data = os.read(fd_in, _CHUNK)
        if not data:
            return
        view = memoryview(data)
        while view:
            view = view[os.write(fd_out, view):]


def copy_file(src, dst, mode, size=-1):
    """SRC (followed when a link) to the new file DST with MODE, as cp without -p makes it."""
    fd_in = os.open(src, os.O_RDONLY | os.O_CLOEXEC | getattr(os, "O_NONBLOCK", 0))
    try:
        if size < 0:
            info = os.fstat(fd_in)
            if not stat.S_ISREG(info.st_mode):
                raise ToolError("not a regular file: " + src)
            size = info.st_size
        fd_out = os.open(dst, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, mode & 0o7777)
        try:
            _copy_data(fd_in, fd_out, size)
        finally:
            os.close(fd_out)
    finally:
        os.close(fd_in)


def _inside(rel_dir, target):
    """Whether the relative link TARGET, in the folder REL_DIR of a tree, names a path in it."""
    if target.startswith("/"):
        return False
    parts = list(rel_dir)
    for part in target.split("/"):
        if part in ("", "."):
            continue
        if part == "..":
            if not parts:
                return False
            parts.pop()
        else:
            parts.append(part)
    return True


class TreeCopy:
    """Copies a file or folder tree for the bundle. Links that stay inside the copied tree stay
    links; an absolute link, or one that leads out of the tree, is copied as what it points to,
    so that the bundle never points at the packager's disk; a dangling link is refused."""

    def __init__(self, what, skip_dangling=False, on_file=None):
        self.what = what  # names the source in messages: "--app", "runtime"
        # A JDK home may hold links to what its distribution left out (Debian's lib/src.zip).
        self.skip_dangling = skip_dangling
        self.on_file = on_file or (lambda: None)  # after each file copied: for a count

    def copy(self, src, dst):
        try:
            info = os.stat(src)
        except OSError:
            if os.path.islink(src):
                raise ToolError("dangling link in %s: %s" % (self.what, src))
            raise ToolError("%s not found: %s" % (self.what, src))
        try:
            if stat.S_ISDIR(info.st_mode):
                self._copy_dir(src, dst, os.path.realpath(src), [], set(), info)
            elif stat.S_ISREG(info.st_mode):
                copy_file(src, dst, info.st_mode, info.st_size)
            else:
                raise ToolError("not a file, folder or link in %s: %s" % (self.what, src))
        except RecursionError:
            raise ToolError("%s: folders nested too deep to copy: %s" % (self.what, src))
        except FileExistsError as e:
            raise ToolError("%s: %s is there already (two of one name?)" % (src, e.filename))
        except OSError as e:
            raise ToolError("cannot copy %s: %s" % (e.filename or src, e.strerror or e))

    def _copy_dir(self, src, dst, real_root, rel, ancestors, info):
        key = (info.st_dev, info.st_ino)
        if key in ancestors:
            raise ToolError("link in %s leads back into a folder that holds it: %s"
                            % (self.what, src))
        ancestors.add(key)
        os.mkdir(dst, 0o700)
        with os.scandir(src) as entries:
            for entry in entries:
                s = entry.path
                d = os.path.join(dst, entry.name)
                if entry.is_symlink():
                    self._copy_link(s, d, real_root, rel, ancestors)
                elif entry.is_dir(follow_symlinks=False):
                    self._copy_dir(s, d, real_root, rel + [entry.name], ancestors,
                                   entry.stat(follow_symlinks=False))
                elif entry.is_file(follow_symlinks=False):
                    st = entry.stat(follow_symlinks=False)
                    copy_file(s, d, st.st_mode, st.st_size)
                    self.on_file()
                else:
                    raise ToolError("not a file, folder or link in %s: %s" % (self.what, s))
        ancestors.discard(key)
        os.chmod(dst, info.st_mode & 0o7777 & ~UMASK)

    def _copy_link(self, src, dst, real_root, rel, ancestors):
        target = os.readlink(src)
        try:
            info = os.stat(src)
        except OSError:
            if self.skip_dangling:
                from .errors import warning

                warning("left out a dangling link in the %s: %s -> %s" % (self.what, src, target))
                return
            raise ToolError("dangling link in %s: %s -> %s" % (self.what, src, target))
        if _inside(rel, target):
            real = os.path.realpath(src)
            if real == real_root or real.startswith(real_root.rstrip("/") + "/"):
                os.symlink(target, dst)
                return
        if stat.S_ISDIR(info.st_mode):
            real = os.path.realpath(src)
            self._copy_dir(real, dst, real, [], ancestors, info)
        elif stat.S_ISREG(info.st_mode):
            copy_file(src, dst, info.st_mode, info.st_size)
        else:
            raise ToolError("not a file, folder or link in %s: %s" % (self.what, src))


def remove_tree(path):
    """Removes PATH, which this tool made: a folder without following any link in it, or a file or
    link itself."""
    try:
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)
    except FileNotFoundError:
        pass


def make_staging(output):
    """A new empty folder in OUTPUT that becomes the bundle once complete."""
    try:
        os.makedirs(output, exist_ok=True)
        staging = tempfile.mkdtemp(prefix=".tarnwick-", dir=output)
        os.chmod(staging, 0o777 & ~UMASK)
    except OSError as e:
        raise ToolError("cannot make the bundle in %s: %s" % (output, e.strerror or e))
    return staging


def is_bundle(path):
    """Whether PATH is a folder (not a link) that looks like an application bundle."""
    return (not os.path.islink(path) and os.path.isdir(path)
            and os.path.isdir(os.path.join(path, "Contents/MacOS")))


def install(staging, bundle):
    """Puts the complete STAGING in the place of BUNDLE: the old bundle is moved aside first and
    removed only once the new one is in place. No signal splits the two renames."""
    aside = None
    blocked = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
    old_mask = signal.pthread_sigmask(signal.SIG_BLOCK, blocked)
    try:
        if os.path.lexists(bundle):
            aside = tempfile.mkdtemp(prefix=".tarnwick-old-", dir=os.path.dirname(bundle))
            os.rename(bundle, os.path.join(aside, "old"))
        try:
            os.rename(staging, bundle)
        except OSError:
            if aside is not None:
                os.rename(os.path.join(aside, "old"), bundle)
                os.rmdir(aside)
            raise
    except OSError as e:
        raise ToolError("cannot put the bundle in place at %s: %s" % (bundle, e.strerror or e))
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old_mask)
    if aside is not None:
        try:
            remove_tree(aside)
        except OSError as e:
            from .errors import warning

            warning("cannot remove the replaced bundle in %s: %s" % (one_line(aside),
                                                                      e.strerror or e))
