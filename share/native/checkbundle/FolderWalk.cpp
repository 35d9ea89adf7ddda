// The folder walk, through openat and fdopendir: each level is opened relative to its parent, so
// neither the depth nor the length of a path is limited by PATH_MAX.
#include "FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace checkbundle {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

typedef std::unique_ptr<DIR, DirCloser> DirHandle;

// Opens the folder `name` in the folder `parent` (AT_FDCWD: the working directory), or returns
// null with errno set. Only the root may be reached through a link.
DirHandle openFolder(int parent, const char* name, bool followLink) {
    const int fd =
        ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        return nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return DirHandle(dir);
}

}  // namespace

void walkFolder(const std::string& root, FolderVisitor& visitor) {
    struct Level {
        DirHandle dir;
        size_t pathLength;  // of the folder's path in `path`
    };
    std::vector<Level> levels;
    std::string path = root;
    DirHandle top = openFolder(AT_FDCWD, root.c_str(), true);
    if (!top) {
        visitor.onProblem(root, std::string("cannot be read: ") + std::strerror(errno));
        return;
    }
    levels.push_back({std::move(top), path.size()});
    while (!levels.empty()) {
        Level& level = levels.back();
        path.resize(level.pathLength);
        errno = 0;
        const dirent* entry = ::readdir(level.dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                visitor.onProblem(
                    path, std::string("could not be read to the end: ") + std::strerror(errno));
            }
            levels.pop_back();
            continue;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        path += '/';
        path += name;
        struct stat info;
        if (::fstatat(::dirfd(level.dir.get()), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            visitor.onProblem(path, std::string("cannot be read: ") + std::strerror(errno));
            continue;
        }
        visitor.onEntry(path, info);
        if (!S_ISDIR(info.st_mode)) {
            continue;
        }
        if (levels.size() >= maxFolderDepth) {
            visitor.onProblem(path, "lies more than " + std::to_string(maxFolderDepth) +
                                        " folders deep: what it holds is not checked");
            continue;
        }
        DirHandle sub = openFolder(::dirfd(level.dir.get()), name, false);
        if (!sub) {
            visitor.onProblem(path, std::string("cannot be read: ") + std::strerror(errno));
            continue;
        }
        // `level` may move with the push.
        levels.push_back({std::move(sub), path.size()});
    }
}

}  // namespace checkbundle
