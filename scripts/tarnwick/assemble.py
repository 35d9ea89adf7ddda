"""Copying into the bundle: the launcher, the configuration and the application's files, into a
folder beside the bundle that takes its place only once it has passed every phase."""

import hashlib
import os
import signal
import stat
import sys

from . import runlock
from .errors import ToolError, UsageError, one_line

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

    def __init__(self, what, skip_dangling=False, utf8_names=None, on_file=None):
        self.what = what  # names the source in messages: "--app", "runtime"
        # The option that needs every name in UTF-8 (a zip's names are), or None.
        self.utf8_names = utf8_names
        # A JDK home may hold links to what its distribution left out (Debian's lib/src.zip).
        self.skip_dangling = skip_dangling
        # The copy of each folder outside the tree that a link led to: links that fan out to
        # one folder (two at each of 16 levels would be 65536 copies) get one copy between them.
        self.outside = {}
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
                if self.utf8_names:
                    try:
                        entry.name.encode("utf-8")
                    except UnicodeEncodeError:
                        raise UsageError("%s needs names in UTF-8, and this one in %s is not: "
                                         "%s" % (self.utf8_names, self.what, one_line(s))
                                         ) from None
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
                # up -> .. kept as a link would make a bundle whose folders never end.
                here = os.path.realpath(os.path.dirname(src))
                if here == real or here.startswith(real.rstrip("/") + "/"):
                    raise ToolError("link in %s leads back into a folder that holds it: %s -> %s"
                                    % (self.what, src, target))
                os.symlink(target, dst)
                return
        if stat.S_ISDIR(info.st_mode):
            key = (info.st_dev, info.st_ino)
            if key not in ancestors and key in self.outside:
                os.symlink(os.path.relpath(self.outside[key], os.path.dirname(dst)), dst)
                return
            self.outside[key] = dst
            real = os.path.realpath(src)
            self._copy_dir(real, dst, real, [], ancestors, info)
        elif stat.S_ISREG(info.st_mode):
            copy_file(src, dst, info.st_mode, info.st_size)
        else:
            raise ToolError("not a file, folder or link in %s: %s" % (self.what, src))


_DIR_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC


def _clear(fd):
    """Removes every entry but the folders of the folder FD; returns the names of those."""
    info = os.fstat(fd)
    if info.st_mode & 0o700 != 0o700:  # a read-only folder copied from the packager's
        os.fchmod(fd, stat.S_IMODE(info.st_mode) | 0o700)
    folders = []
    for entry in list(os.scandir(fd)):
        if entry.is_dir(follow_symlinks=False):
            folders.append(entry.name)
        else:
            os.unlink(entry.name, dir_fd=fd)
    return folders


def remove_tree(path, dir_fd=None):
    """Removes PATH, which this tool made: a folder without following any link in it, or a file or
    link itself. Without recursion and with one folder open at a time, however deep the tree.
    With DIR_FD, PATH is a name in that open folder (reached without following a link)."""
    try:
        info = os.stat(path, dir_fd=dir_fd, follow_symlinks=False)
    except FileNotFoundError:
        return
    if not stat.S_ISDIR(info.st_mode):
        os.unlink(path, dir_fd=dir_fd)
        return
    fd = os.open(path, _DIR_FLAGS, dir_fd=dir_fd)
    try:
        names, pending = [], [_clear(fd)]  # the way down, and each level's folders left
        while pending:
            if pending[-1]:
                name = pending[-1].pop()
                inner = os.open(name, _DIR_FLAGS, dir_fd=fd)
                os.close(fd)
                fd = inner
                names.append(name)
                pending.append(_clear(fd))
                continue
            pending.pop()
            if names:
                # Back up through "..": the folder's own parent, never a link's.
                outer = os.open("..", _DIR_FLAGS, dir_fd=fd)
                os.close(fd)
                fd = outer
                os.rmdir(names.pop(), dir_fd=fd)
    finally:
        os.close(fd)
    os.rmdir(path, dir_fd=dir_fd)


def file_states(root, content_under=None):
    """What every file and link under ROOT is, by relative path, found without following a link:
    (kind, size, time, link target), and the SHA-256 of each regular file under the relative
    folder CONTENT_UNDER, so that a file touched but not changed is told from one changed."""
    states, digests = {}, {}
    stack = [""]
    while stack:
        rel = stack.pop()
        with os.scandir(os.path.join(root, rel) if rel else root) as entries:
            for entry in entries:
                path = rel + "/" + entry.name if rel else entry.name
                info = entry.stat(follow_symlinks=False)
                if stat.S_ISDIR(info.st_mode):
                    stack.append(path)
                    continue
                link = os.readlink(entry.path) if stat.S_ISLNK(info.st_mode) else None
                states[path] = (stat.S_IFMT(info.st_mode), info.st_size, info.st_mtime_ns, link)
                if (content_under and stat.S_ISREG(info.st_mode)
                        and path.startswith(content_under + "/")):
                    digests[path] = _digest(entry.path)
    return states, digests


def changed_files(root, before, skip=()):
    """The paths of BEFORE (from file_states) that are gone or changed under ROOT, but SKIP."""
    old, digests = before
    now, _ = file_states(root)
    changed = []
    for path, state in old.items():
        if path in skip or now.get(path) == state:
            continue
        if path in digests and path in now and now[path][:2] == state[:2]:
            if _digest(os.path.join(root, path)) == digests[path]:
                continue  # touched, not changed
        changed.append(path)
    return sorted(changed, key=os.fsencode)


def _digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(_CHUNK), b""):
            digest.update(chunk)
    return digest.digest()


def make_staging(output, bundle_name):
    """A new folder in OUTPUT, holding the empty BUNDLE_NAME that becomes the bundle once it has
    passed every phase. The staging folder is noted in the run's lock file."""
    try:
        os.makedirs(output, exist_ok=True)
        staging = runlock.make_temp(".tarnwick-", folder=output)
        os.mkdir(os.path.join(staging, bundle_name), 0o777 & ~UMASK)
    except OSError as e:
        raise ToolError("cannot make the bundle in %s: %s" % (output, e.strerror or e))
    return staging


def is_bundle(path):
    """Whether PATH is a folder (not a link) that looks like an application bundle."""
    return (not os.path.islink(path) and os.path.isdir(path)
            and os.path.isdir(os.path.join(path, "Contents/MacOS")))


def install(staging, bundle, swapped=lambda: None):
    """Puts STAGING's bundle, which has passed every phase, in the place of BUNDLE: the old bundle
    is moved aside first and removed once the new one is in place. No signal stops that work
    half done: one that comes meanwhile is delivered once it is finished."""
    aside = None
    blocked = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
    old_mask = signal.pthread_sigmask(signal.SIG_BLOCK, blocked)
    try:
        try:
            if os.path.lexists(bundle):
                aside = runlock.make_temp(".tarnwick-old-", folder=os.path.dirname(bundle))
                os.rename(bundle, os.path.join(aside, "old"))
            try:
                os.rename(os.path.join(staging, os.path.basename(bundle)), bundle)
            except OSError:
                if aside is not None:
                    os.rename(os.path.join(aside, "old"), bundle)
                    os.rmdir(aside)
                raise
            swapped()
        except OSError as e:
            raise ToolError("cannot put the bundle in place at %s: %s" % (bundle,
                                                                         e.strerror or e))
        for folder, what in ((aside, "the replaced bundle"), (staging, "the staging folder")):
            if folder is None:
                continue
            try:
                remove_tree(folder)
            except OSError as e:
                from .errors import warning

                warning("cannot remove %s in %s: %s" % (what, one_line(folder), e.strerror or e))
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old_mask)
