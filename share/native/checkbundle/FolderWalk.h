// Walks a bundle's folder tree without following links, in memory and file descriptors bounded by
// a depth limit, and says where it could not go on.
#ifndef SHARE_NATIVE_CHECKBUNDLE_FOLDERWALK_H_
#define SHARE_NATIVE_CHECKBUNDLE_FOLDERWALK_H_

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace checkbundle {

class FolderVisitor {
  public:
    virtual ~FolderVisitor() = default;

    // Each entry below the root, as lstat sees it (a link is not followed), parents first.
    virtual void onEntry(const std::string& path, const struct stat& info) = 0;

    // A folder that could not be read, or that lies past the depth limit, and why; the walk goes
    // on with the next entry.
    virtual void onProblem(const std::string& path, const std::string& why) = 0;
};

// Folders below this many levels under the root are not entered: one descriptor and one read
// buffer is held per level.
inline constexpr size_t maxFolderDepth = 128;

// Visits everything below `root` (which may be a link to a folder, and is not reported itself).
// Throws nothing of its own.
void walkFolder(const std::string& root, FolderVisitor& visitor);

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_FOLDERWALK_H_
