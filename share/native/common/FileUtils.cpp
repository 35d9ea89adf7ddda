// Path operations on byte strings.
#include "FileUtils.h"

#include <algorithm>

#include "tstrings.h"

namespace FileUtils {

namespace {

// Cuts, joins and rewrites paths purely as text. The functions up to replaceSuffix take '/' and
// '\\' alike, while the posix ones look for '/' alone, so swapping one kind for the other changes
// the result for names that hold a backslash. dirname and basename both cut at the index found
// here; the search stays below `end`, which lets dirname leave out a trailing "/.", and npos means
// no separator.
std::string::size_type findLastSeparator(const std::string& path, std::string::size_type end) {
    for (std::string::size_type i = end; i > 0; --i) {
        if (isDirSeparator(path[i - 1])) {
            return i - 1;
        }
    }
    return std::string::npos;
}

}  // namespace

bool isDirSeparator(char ch) { return ch == '/' || ch == '\\'; }

std::string dirname(const std::string& path) {
    // "x/y/." names the directory "x/y", whose parent is "x".
    std::string::size_type end = path.size();
    if (tstrings::endsWith(path, "/.") || tstrings::endsWith(path, "\\.")) {
        end -= 2;
    }
    // For "x/y/." `end` is 3, so the separator found is the one at index 1 and the result is "x".
    std::string::size_type pos = findLastSeparator(path, end);
    if (pos == std::string::npos) {
        return std::string();
    }
    // Drops the whole run of separators, so "x//y" gives "x"; for "/x" nothing is left, where
    // posixDirname keeps "/".
    while (pos > 0 && isDirSeparator(path[pos - 1])) {
        --pos;
    }
    return path.substr(0, pos);
}

std::string basename(const std::string& path) {
    const std::string::size_type pos = findLastSeparator(path, path.size());
    if (pos == std::string::npos) {
        return path;
    }
    return path.substr(pos + 1);
}

std::string suffix(const std::string& path) {
    const std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos) {
        return std::string();
    }
    if (std::any_of(path.begin() + dot + 1, path.end(), isDirSeparator)) {
        return std::string();
    }
    // A last component of exactly ".." is the parent folder and has no suffix, but "a.." still
    // yields ".".
    if (dot > 0 && path[dot - 1] == '.' && (dot == 1 || isDirSeparator(path[dot - 2]))) {
        return std::string();
    }
    return path.substr(dot);
}

std::string combinePath(const std::string& parent, const std::string& child) {
    if (parent.empty()) {
        return child;
    }
    if (child.empty()) {
        return parent;
    }
    // A parent of "/" becomes empty here and gets its slash back on the next line.
    std::string result = removeTrailingSlash(parent);
    result += '/';
    // Only one leading separator of the child is skipped: "x" and "//y" give "x//y".
    result.append(child, isDirSeparator(child[0]) ? 1 : 0, std::string::npos);
    return result;
}

std::string removeTrailingSlash(const std::string& path) {
    std::string::size_type end = path.size();
    while (end > 0 && isDirSeparator(path[end - 1])) {
        --end;
    }
    return path.substr(0, end);
}

std::string normalizePath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string replaceSuffix(const std::string& path, const std::string& newSuffix) {
    const std::string oldSuffix = suffix(path);
    // suffix() returns either the tail of the path or nothing, so cutting by its length is enough;
    // "dir.d/name" simply gains the new suffix.
    return path.substr(0, path.size() - oldSuffix.size()) + newSuffix;
}

std::string posixDirname(const std::string& path) {
    std::string::size_type pos = path.rfind('/');
    if (pos == std::string::npos) {
        return std::string();
    }
    while (pos > 0 && path[pos - 1] == '/') {
        --pos;
    }
    // Position 0 means only slashes came before the name, as in "//x", so the root is returned.
    return pos == 0 ? std::string("/") : path.substr(0, pos);
}

std::string posixBasename(const std::string& path) {
    const std::string::size_type pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string posixCombinePath(const std::string& parent, const std::string& child) {
    if (parent.empty()) {
        return child;
    }
    return parent.back() == '/' ? parent + child : parent + '/' + child;
}

std::string stripExeSuffix(const std::string& path) { return path; }

}  // namespace FileUtils
