// A temporary directory for one test, removed with everything in it.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Owns the directory from constructor to destructor. An empty path_ means that creation failed and
// nothing is removed. Copying is deleted because two owners would remove the same tree.
class TempDir {
public:
    // base is the directory to create it in (default: TMPDIR or /tmp).
    explicit TempDir(const std::string &base = "")
    {
        std::string where = base;
        if (where.empty()) {
            const char *tmp = getenv("TMPDIR");
            where = tmp && *tmp ? tmp : "/tmp";
        }
        std::string pattern = where + "/vantor-test-XXXXXX";
        path_ = pattern;
        // mkdtemp replaces the X characters in place, so it works on path_ itself.
        if (!mkdtemp(path_.data()))
            path_.clear();
    }
    ~TempDir()
    {
        // FTW_DEPTH visits contents before their directory, which must be empty to be removed;
        // FTW_PHYS keeps links from being followed out of the tree.
        if (!path_.empty())
            nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

    // Writes content to rel, creating the directories on the way.
    std::string write(const std::string &rel, const std::string &content) const
    {
        std::string full = *this / rel;
        makeParents(full);
        FILE *f = fopen(full.c_str(), "wb");
        if (f) {
            fwrite(content.data(), 1, content.size(), f);
            fclose(f);
        }
        return full;
    }

    std::string mkdir(const std::string &rel, mode_t mode = 0755) const
    {
        std::string full = *this / rel;
        // The added slash makes makeParents create the last directory too.
        makeParents(full + "/");
        // chmod sets the exact mode, which the umask would cut down in mkdir.
        chmod(full.c_str(), mode);
        return full;
    }

private:
    static void makeParents(const std::string &full)
    {
        for (size_t i = 1; i < full.size(); i++)
            if (full[i] == '/')
                ::mkdir(full.substr(0, i).c_str(), 0755);
    }
    static int removeEntry(const char *p, const struct stat *, int, struct FTW *)
    {
        ::remove(p);
        // Zero continues the walk even after a failed removal.
        return 0;
    }
    std::string path_;
};
