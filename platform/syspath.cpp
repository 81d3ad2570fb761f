/*
 * Tells system paths from others by a fixed list of trees. System paths are written to the
 * caller's buffer behind the directory from platformSystemRoot, or refused with null when there is
 * none. Other paths are copied unchanged.
 */
#include "platform/syspath.h"

#include <string.h>

#include <string_view>

#include "syspath_root.h"

namespace {

// Trees that belong to the system. A prefix ending in '/' matches the
// directory itself and everything below it; others match exactly.
constexpr std::string_view kSystemTrees[] = {
    "/etc/", "/var/", "/dev/", "/proc/", "/usr/X11R6/", "/tmp/Vantor.ini",
};

bool matchesTree(std::string_view path, std::string_view tree)
{
    if (tree.back() != '/')
        return path == tree;
    if (path.starts_with(tree))
        return true;
    // /etc matches the tree /etc/, but /etcetera does not.
    return path == tree.substr(0, tree.size() - 1);
}

} // namespace

extern "C" int platformIsSystemPath(const char *path)
{
    if (!path)
        return 0;
    std::string_view p(path);
    for (std::string_view tree : kSystemTrees)
        if (matchesTree(p, tree))
            return 1;
    return 0;
}

extern "C" const char *platformSystemPath(const char *path, char *buf, size_t size)
{
    if (!path || !buf || size == 0)
        return nullptr;
    const char *root = "";
    if (platformIsSystemPath(path)) {
        root = platformSystemRoot();
        if (!root)
            return nullptr;
    }
    size_t rootLen = strlen(root);
    size_t pathLen = strlen(path);
    // Equality is refused too, because the terminating zero needs a byte; a long result is
    // rejected, not cut.
    if (rootLen + pathLen >= size)
        return nullptr;
    memcpy(buf, root, rootLen);
    memcpy(buf + rootLen, path, pathLen + 1);
    return buf;
}
