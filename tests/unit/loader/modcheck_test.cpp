// The module checker refuses what the loader could not place or bind.
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using ::testing::HasSubstr;

struct CheckRun {
    int status;
    std::string output;
};

// Runs the checker through the shell and collects what it prints. The arguments are pasted in
// unquoted, so a caller can pass several options in one string, and a path with blanks would be
// split. Standard error is merged into the output.
CheckRun modcheck(const std::string &args)
{
    std::string command = std::string(MODCHECK) + " --names " LOADER_EXPORT_NAMES_DEFINED
                          " --names " LOADER_LIBRARY_NAMES " " + args + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    // The status stays -1 when the command cannot be started, which no test accepts as a result.
    CheckRun r{ -1, "" };
    if (!p)
        return r;
    char buf[512];
    size_t n;
    // Reads until end of file before pclose, so the checker can finish writing and the output is
    // complete.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    int status = pclose(p);
    // Only a normal exit gives a status; a checker ended by a signal counts as -1 and cannot pass
    // for a refusal with status 1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The expected text needs to be only a part of the output.
struct Refusal {
    const char *object;
    const char *expected;
};

const Refusal kRefusals[] = {
    { "bad_strings.o", "section \".rodata.str1.1\" holds code or data but the loader does not place it" },
    { "bad_unwind.o", "section \".eh_frame\" holds code or data but the loader does not place it" },
    { "bad_comdat.o", "section \".text._Z14badComdatTwicei\" holds code or data but the loader does not place it" },
    { "bad_divide.o", "undefined name \"__divdi3\" is in no table and matches no module list pattern" },
    { "bad_ctor.o", "section \".init_array\" holds code or data but the loader does not place it" },
};

class ModcheckRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(ModcheckRefuses, ObjectBuiltAgainstTheRecipe)
{
    CheckRun r = modcheck(std::string(BAD_OBJECTS) + "/" + GetParam().object);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Loader, ModcheckRefuses, ::testing::ValuesIn(kRefusals),
    [](const ::testing::TestParamInfo<Refusal> &info) {
        // Test names may not contain a dot, so bad_strings.o becomes bad_strings.
        std::string n = info.param.object;
        return n.substr(0, n.find('.'));
    });

TEST(Modcheck, PassesModulesOfTheRecipeWithAndWithoutDebugInformation)
{
    CheckRun r = modcheck(std::string(LOADER_MODULES) + "/ltdebug.ddx " + LOADER_MODULES + "/ltbasic.ddx");
    EXPECT_EQ(r.status, 0) << r.output;
    // Standard error is part of the output, so even a warning about a good module fails this.
    EXPECT_EQ(r.output, "");
}

TEST(Modcheck, FollowsTheModuleListForNamesOutsideTheTables)
{
    TempDir dir;
    std::string ping = std::string(LOADER_MODULES) + "/ltping.ddx";
    std::string good = dir.write("good", "^ltPong ltpong.ddx no\n");
    // The unanchored Pong also matches ltPong and stands before the right entry, so the refusal
    // below shows that the first matching line decides. The comment line must be skipped.
    std::string wrong = dir.write("wrong", "# ltPong is not in ltbasic.ddx\nPong ltbasic.ddx no\n^ltPong ltpong.ddx no\n");
    std::string dirArg = std::string(" --dir ") + LOADER_MODULES + " ";

    CheckRun r = modcheck("--xmodules " + good + dirArg + ping);
    EXPECT_EQ(r.status, 0) << r.output;
    r = modcheck("--xmodules " + wrong + dirArg + ping);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.output, HasSubstr("undefined name \"ltPong\": its module \"ltbasic.ddx\" does not define it"));
    // Here the pattern matches but the file it names does not exist, which has its own message.
    r = modcheck("--xmodules " + dir.write("absent", "^ltPong nothere.ddx no\n") + dirArg + ping);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.output, HasSubstr("its module \"nothere.ddx\" is not built"));
    r = modcheck("--layout " + ping);
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(Modcheck, RefusesWhatIsNoObject)
{
    TempDir dir;
    // Thirteen bytes of text, shorter than an ELF header, under a name that looks like a module.
    CheckRun r = modcheck(dir.write("text.ddx", "not an object"));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.output, HasSubstr("is not a relocatable i386 ELF object"));
}

} // namespace
