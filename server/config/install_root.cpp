// Whether the installation root named by VANTORHOME may be used.
//
// The server runs as root but may be started by another user. Such a user
// must not be able to steer what the server reads or loads, so the root
// is honoured for them only when every directory the server reads and
// loads from under it, and each of their ancestors, is owned by root and
// writable by no one else.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "config/install_root.h"

namespace {

constexpr const char *kTrees[] = {"etc", "modules", "boards", "monitors", "xic", "fonts", "keyboards"};

// Checks the resolved absolute path and every ancestor up to "/".
bool chainIsSafe(const char *resolved, char *why, size_t whySize)
{
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s", resolved);
    for (;;) {
        struct stat st;
        if (stat(path, &st) < 0) {
            snprintf(why, whySize, "%s: %s", path, strerror(errno));
            return false;
        }
        if (st.st_uid != 0) {
            snprintf(why, whySize, "%s is not owned by root", path);
            return false;
        }
        if (st.st_mode & (S_IWGRP | S_IWOTH)) {
            snprintf(why, whySize, "%s is writable by others than root", path);
            return false;
        }
        char *slash = strrchr(path, '/');
        if (!slash || (slash == path && path[1] == '\0'))
            return true;
        if (slash == path)
            slash[1] = '\0';
        else
            *slash = '\0';
    }
}

bool resolvedChainIsSafe(const char *path, char *why, size_t whySize)
{
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) {
        snprintf(why, whySize, "%s: %s", path, strerror(errno));
        return false;
    }
    return chainIsSafe(resolved, why, whySize);
}

} // namespace

bool XcfgInstallRootTrusted(const char *root, uid_t realUid, char *why, size_t whySize)
{
    if (why && whySize)
        why[0] = '\0';
    char scratch[1];
    if (!why || whySize == 0) {
        why = scratch;
        whySize = sizeof scratch;
    }
    if (realUid == 0)
        return true;
    if (!root || root[0] != '/') {
        snprintf(why, whySize, "it is not an absolute path");
        return false;
    }
    if (!resolvedChainIsSafe(root, why, whySize))
        return false;
    for (const char *tree : kTrees) {
        char path[PATH_MAX];
        if (snprintf(path, sizeof path, "%s/%s", root, tree) >= static_cast<int>(sizeof path)) {
            snprintf(why, whySize, "%s/%s: path too long", root, tree);
            return false;
        }
        struct stat st;
        // A missing tree is safe: only root can create it under a safe root.
        if (lstat(path, &st) < 0 && errno == ENOENT)
            continue;
        if (!resolvedChainIsSafe(path, why, whySize))
            return false;
    }
    return true;
}

const char *XcfgInstallRootFromEnvironment(const char *value, uid_t realUid, char *message, size_t messageSize)
{
    static char copy[PATH_MAX];
    if (message && messageSize)
        message[0] = '\0';
    if (!value || !*value)
        return XcfgQueryEnvironment(XCFG_ENV_HOME);
    char why[PATH_MAX + 64];
    if (strlen(value) >= sizeof copy) {
        snprintf(why, sizeof why, "the path is too long");
    } else if (XcfgInstallRootTrusted(value, realUid, why, sizeof why)) {
        snprintf(copy, sizeof copy, "%s", value);
        return XcfgSetEnvironment(XCFG_ENV_HOME, copy);
    }
    if (message && messageSize)
        snprintf(message, messageSize, "VANTORHOME \"%s\" is ignored (%s); using \"%s\"\n", value, why,
                 XcfgQueryEnvironment(XCFG_ENV_HOME));
    return XcfgQueryEnvironment(XCFG_ENV_HOME);
}
