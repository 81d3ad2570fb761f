/*
 * Checks which installation roots the library accepts for a given user. The fixture, which has to
 * run as root, builds a complete tree inside the build directory; the tests then change its
 * owners, modes or directories and look at the verdict and the reason. The last test covers the
 * environment's choice of root, which alters a setting shared by the whole process and so has to
 * be put back.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/install_root.h"
#include "temp_dir.h"

namespace {

using ::testing::HasSubstr;

constexpr uid_t kUser = 1000;

// Installation trees are built inside the build directory, whose ancestors
// are expected to be owned by root and writable by no one else; where they
// are not (a checkout under /tmp), the tests cannot show a trusted tree.
class InstallRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to give files away";
        char why[512];
        // Tried on the build directory first: if that is refused, each tree below would be refused
        // too, for a reason the tests do not mean.
        if (!XcfgInstallRootTrusted(VANTOR_BINARY_DIR, kUser, why, sizeof why))
            GTEST_SKIP() << "build directory is not a trusted place: " << why;
        // Replacing the pointer destroys the previous TempDir, so a repeated SetUp starts from a
        // new tree and removes the old one.
        base = std::make_unique<TempDir>(VANTOR_BINARY_DIR);
        // mkdtemp creates the directory for its owner alone; this opens it for reading and
        // searching by others.
        chmod(base->path().c_str(), 0755);
        root = base->mkdir("home");
        for (const char *tree : {"etc", "modules", "boards", "monitors", "xic", "fonts", "keyboards"})
            base->mkdir(std::string("home/") + tree);
    }
    bool trusted(uid_t uid = kUser)
    {
        // Emptied so that a reason from an earlier call cannot satisfy a later check.
        why[0] = '\0';
        return XcfgInstallRootTrusted(root.c_str(), uid, why, sizeof why);
    }

    std::unique_ptr<TempDir> base;
    std::string root;
    char why[1024];
};

TEST_F(InstallRoot, RootOwnedTreeIsTrusted)
{
    EXPECT_TRUE(trusted()) << why;
}

TEST_F(InstallRoot, UnsafeTreesAreRefusedForOrdinaryUsers)
{
    // Each spoil function returns 0 when the change worked. In the case of the link it is the mode
    // of its target, /tmp, that leads to the refusal.
    struct Case {
        const char *what;
        const char *tree; // below the root; "" for the root itself
        int (*spoil)(const std::string &);
        const char *reason;
    } cases[] = {
        {"modules owned by a user", "/modules",
         [](const std::string &p) { return chown(p.c_str(), kUser, 0); }, "is not owned by root"},
        {"etc group-writable", "/etc", [](const std::string &p) { return chmod(p.c_str(), 0775); },
         "is writable by others than root"},
        {"root world-writable", "", [](const std::string &p) { return chmod(p.c_str(), 0757); },
         "is writable by others than root"},
        {"fonts a link to /tmp", "/fonts",
         [](const std::string &p) { return (rmdir(p.c_str()) || symlink("/tmp", p.c_str())) ? -1 : 0; },
         "is writable by others than root"},
    };
    for (const Case &c : cases) {
        // Gives each case a fresh tree, so the damage of the one before does not carry over.
        SetUp();
        ASSERT_EQ(c.spoil(root + c.tree), 0) << c.what;
        EXPECT_FALSE(trusted()) << c.what;
        EXPECT_THAT(why, HasSubstr(c.reason)) << c.what;
        // The same damaged tree passes for user 0, so the verdict depends on the user as well as
        // on the files.
        EXPECT_TRUE(trusted(0)) << c.what << ": root may use any tree";
    }
}

TEST_F(InstallRoot, MissingTreesAndMissingRoot)
{
    // A missing tree below the root is accepted, but the root itself has to exist and be an
    // absolute path.
    rmdir((root + "/keyboards").c_str());
    EXPECT_TRUE(trusted()) << why;
    EXPECT_FALSE(XcfgInstallRootTrusted((root + "/nowhere").c_str(), kUser, why, sizeof why));
    EXPECT_FALSE(XcfgInstallRootTrusted("relative/path", kUser, why, sizeof why));
}

TEST_F(InstallRoot, EnvironmentSetsTheRootOnlyWhenTrusted)
{
    const char *builtIn = XcfgQueryEnvironment(XCFG_ENV_HOME);
    char message[1024];
    EXPECT_STREQ(XcfgInstallRootFromEnvironment(root.c_str(), kUser, message, sizeof message), root.c_str());
    EXPECT_STREQ(message, "");
    EXPECT_STREQ(XcfgQueryEnvironment(XCFG_ENV_HOME), root.c_str());
    // Puts the built-in root back, because the refused call below must return the root that was in
    // force before it.
    XcfgSetEnvironment(XCFG_ENV_HOME, builtIn);

    chmod(root.c_str(), 0777);
    EXPECT_STREQ(XcfgInstallRootFromEnvironment(root.c_str(), kUser, message, sizeof message), builtIn);
    EXPECT_THAT(message, HasSubstr("VANTORHOME \"" + root + "\" is ignored"));
    // User 0 may choose the world-writable root, which changes the setting again and calls for the
    // second restore.
    EXPECT_STREQ(XcfgInstallRootFromEnvironment(root.c_str(), 0, message, sizeof message), root.c_str());
    XcfgSetEnvironment(XCFG_ENV_HOME, builtIn);
    EXPECT_STREQ(XcfgInstallRootFromEnvironment(nullptr, kUser, message, sizeof message), builtIn);
}

} // namespace
