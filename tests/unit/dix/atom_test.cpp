// The atom table: the predefined atoms, interning and lookup rules, growth,
// memory failure and the per-generation reset.
#include <stdio.h>
#include <string.h>

#include <string>

#include <X11/Xatom.h>
#include <gtest/gtest.h>

#include "dix_support.h"
#include "vantor/atom.h"

using dixtest::FailingAllocator;

namespace {

// The protocol's numbers, from its own header.
const struct {
    // Each row carries its own number, so the order of the rows has no effect on the checks.
    const char *name;
    Atom atom;
} predefined[] = {
    {"PRIMARY", XA_PRIMARY},
    {"SECONDARY", XA_SECONDARY},
    {"ARC", XA_ARC},
    {"ATOM", XA_ATOM},
    {"BITMAP", XA_BITMAP},
    {"CARDINAL", XA_CARDINAL},
    {"COLORMAP", XA_COLORMAP},
    {"CURSOR", XA_CURSOR},
    {"CUT_BUFFER0", XA_CUT_BUFFER0},
    {"CUT_BUFFER1", XA_CUT_BUFFER1},
    {"CUT_BUFFER2", XA_CUT_BUFFER2},
    {"CUT_BUFFER3", XA_CUT_BUFFER3},
    {"CUT_BUFFER4", XA_CUT_BUFFER4},
    {"CUT_BUFFER5", XA_CUT_BUFFER5},
    {"CUT_BUFFER6", XA_CUT_BUFFER6},
    {"CUT_BUFFER7", XA_CUT_BUFFER7},
    {"DRAWABLE", XA_DRAWABLE},
    {"FONT", XA_FONT},
    {"INTEGER", XA_INTEGER},
    {"PIXMAP", XA_PIXMAP},
    {"POINT", XA_POINT},
    {"RECTANGLE", XA_RECTANGLE},
    {"RESOURCE_MANAGER", XA_RESOURCE_MANAGER},
    {"RGB_COLOR_MAP", XA_RGB_COLOR_MAP},
    {"RGB_BEST_MAP", XA_RGB_BEST_MAP},
    {"RGB_BLUE_MAP", XA_RGB_BLUE_MAP},
    {"RGB_DEFAULT_MAP", XA_RGB_DEFAULT_MAP},
    {"RGB_GRAY_MAP", XA_RGB_GRAY_MAP},
    {"RGB_GREEN_MAP", XA_RGB_GREEN_MAP},
    {"RGB_RED_MAP", XA_RGB_RED_MAP},
    {"STRING", XA_STRING},
    {"VISUALID", XA_VISUALID},
    {"WINDOW", XA_WINDOW},
    {"WM_COMMAND", XA_WM_COMMAND},
    {"WM_HINTS", XA_WM_HINTS},
    {"WM_CLIENT_MACHINE", XA_WM_CLIENT_MACHINE},
    {"WM_ICON_NAME", XA_WM_ICON_NAME},
    {"WM_ICON_SIZE", XA_WM_ICON_SIZE},
    {"WM_NAME", XA_WM_NAME},
    {"WM_NORMAL_HINTS", XA_WM_NORMAL_HINTS},
    {"WM_SIZE_HINTS", XA_WM_SIZE_HINTS},
    {"WM_ZOOM_HINTS", XA_WM_ZOOM_HINTS},
    {"MIN_SPACE", XA_MIN_SPACE},
    {"NORM_SPACE", XA_NORM_SPACE},
    {"MAX_SPACE", XA_MAX_SPACE},
    {"END_SPACE", XA_END_SPACE},
    {"SUPERSCRIPT_X", XA_SUPERSCRIPT_X},
    {"SUPERSCRIPT_Y", XA_SUPERSCRIPT_Y},
    {"SUBSCRIPT_X", XA_SUBSCRIPT_X},
    {"SUBSCRIPT_Y", XA_SUBSCRIPT_Y},
    {"UNDERLINE_POSITION", XA_UNDERLINE_POSITION},
    {"UNDERLINE_THICKNESS", XA_UNDERLINE_THICKNESS},
    {"STRIKEOUT_ASCENT", XA_STRIKEOUT_ASCENT},
    {"STRIKEOUT_DESCENT", XA_STRIKEOUT_DESCENT},
    {"ITALIC_ANGLE", XA_ITALIC_ANGLE},
    {"X_HEIGHT", XA_X_HEIGHT},
    {"QUAD_WIDTH", XA_QUAD_WIDTH},
    {"WEIGHT", XA_WEIGHT},
    {"POINT_SIZE", XA_POINT_SIZE},
    {"RESOLUTION", XA_RESOLUTION},
    {"COPYRIGHT", XA_COPYRIGHT},
    {"NOTICE", XA_NOTICE},
    {"FONT_NAME", XA_FONT_NAME},
    {"FAMILY_NAME", XA_FAMILY_NAME},
    {"FULL_NAME", XA_FULL_NAME},
    {"CAP_HEIGHT", XA_CAP_HEIGHT},
    {"WM_CLASS", XA_WM_CLASS},
    {"WM_TRANSIENT_FOR", XA_WM_TRANSIENT_FOR},
};

// Gives each test a fresh table that holds just the predefined atoms, so the first new name gets
// 69. Tests rely on that number and must not expect atoms from one another.
class Atoms : public ::testing::Test {
protected:
    void SetUp() override { InitAtoms(); }
    void TearDown() override { FreeAllAtoms(); }
};

// Passes the length separately, so the terminating zero isn't part of the name. With create false
// this is a pure lookup that gives None for an unknown name.
Atom Intern(const std::string &name, bool create = true)
{
    return MakeAtom(name.data(), static_cast<unsigned int>(name.size()), create);
}

TEST_F(Atoms, PredefinedAtomsInProtocolOrder)
{
    // Catches a row lost from the table above, which the loop alone would not notice.
    ASSERT_EQ(sizeof(predefined) / sizeof(predefined[0]), 68u);
    for (const auto &p : predefined) {
        // The lookup doesn't create, so a name that InitAtoms left out gives None here instead of
        // quietly getting a new number.
        EXPECT_EQ(Intern(p.name, false), p.atom) << p.name;
        EXPECT_STREQ(NameForAtom(p.atom), p.name);
    }
    EXPECT_TRUE(ValidAtom(XA_WM_TRANSIENT_FOR));
    EXPECT_FALSE(ValidAtom(69));
}

// Repeating a name returns its old number and uses up no new one. After the second InitAtoms the
// added names are gone, so VANTOR_SECOND, which was 70, now takes 69, while PRIMARY keeps its
// fixed number.
TEST_F(Atoms, InterningAfterAResetStartsAfterThePredefined)
{
    EXPECT_EQ(Intern("VANTOR_FIRST"), 69u);
    EXPECT_EQ(Intern("VANTOR_SECOND"), 70u);
    EXPECT_EQ(Intern("VANTOR_FIRST"), 69u);
    InitAtoms();
    EXPECT_EQ(Intern("VANTOR_FIRST", false), static_cast<Atom>(None));
    EXPECT_EQ(Intern("VANTOR_SECOND"), 69u);
    EXPECT_EQ(Intern("PRIMARY"), XA_PRIMARY);
}

TEST_F(Atoms, OnlyTheGivenBytesTakePart)
{
    const char *text = "WM_NAMES";
    // The first seven bytes of the text spell WM_NAME, so the trailing S must not affect the
    // match.
    EXPECT_EQ(MakeAtom(text, 7, FALSE), XA_WM_NAME);
    Atom prefix = MakeAtom(text, 4, TRUE); // "WM_N"
    EXPECT_NE(prefix, XA_WM_NAME);
    EXPECT_STREQ(NameForAtom(prefix), "WM_N");
    Atom longer = Intern("WM_NAMES");
    EXPECT_NE(longer, XA_WM_NAME);
    EXPECT_NE(longer, prefix);
    EXPECT_EQ(Intern("WM_N", false), prefix);
    // The prefix got 69 and WM_NAMES got 70, so W gets 71. The lookups in between must not have
    // used up a number.
    EXPECT_EQ(Intern("W"), prefix + 2);
    EXPECT_EQ(Intern("", false), static_cast<Atom>(None));
}

// Valid atoms run from 1 to the last one handed out. Both neighbours of that range, None and last
// + 1, are invalid and have no name.
TEST_F(Atoms, ValidityAndNamesAtTheEdges)
{
    EXPECT_FALSE(ValidAtom(None));
    Atom last = Intern("VANTOR_LAST");
    EXPECT_TRUE(ValidAtom(last));
    EXPECT_FALSE(ValidAtom(last + 1));
    EXPECT_EQ(NameForAtom(last + 1), nullptr);
    EXPECT_EQ(NameForAtom(None), nullptr);
}

TEST_F(Atoms, ManyAtomsKeepTheirNumbersAndNames)
{
    char name[32];
    for (int i = 0; i < 5000; i++) {
        snprintf(name, sizeof name, "_VANTOR_ATOM_%d", i);
        ASSERT_EQ(Intern(name), static_cast<Atom>(69 + i));
    }
    // The second pass runs after the table has reached its full size, with atoms up to 5068, so it
    // shows that growth kept the early entries reachable by number and by name.
    for (int i = 0; i < 5000; i++) {
        snprintf(name, sizeof name, "_VANTOR_ATOM_%d", i);
        ASSERT_STREQ(NameForAtom(69 + i), name);
        ASSERT_EQ(Intern(name, false), static_cast<Atom>(69 + i));
    }
}

TEST_F(Atoms, InternedNameIsACopy)
{
    char buffer[] = "_VANTOR_COPY";
    Atom a = Intern(buffer);
    // Turns the caller's buffer into _XANTOR_COPY. A table that kept the pointer would now return
    // that text.
    buffer[1] = 'X';
    EXPECT_STREQ(NameForAtom(a), "_VANTOR_COPY");
}

TEST_F(Atoms, MemoryFailureChangesNothing)
{
    Atom a;
    {
        // The inner scope limits the failure to one call, so that the same name can be interned
        // normally further down.
        FailingAllocator fail;
        a = Intern("_VANTOR_NOMEM");
    }
    EXPECT_EQ(a, BAD_RESOURCE);
    EXPECT_EQ(Intern("_VANTOR_NOMEM", false), static_cast<Atom>(None));
    // The failed call must not use up a number: 69 is still invalid here, and the retry below gets
    // it.
    EXPECT_FALSE(ValidAtom(69));
    EXPECT_EQ(Intern("_VANTOR_NOMEM"), 69u);
}

TEST_F(Atoms, FailedTableGrowthUndoesTheNewAtom)
{
    char name[32];
    // Interns atoms 69 to 99. Together with None and the 68 predefined ones they fill the indexes
    // 0 to 99.
    for (Atom a = 69; a < 100; a++) {
        snprintf(name, sizeof name, "_VANTOR_FILL_%u", static_cast<unsigned>(a));
        ASSERT_EQ(Intern(name), a);
    }
    // Atom 100 needs a larger table: the node and the name copy succeed, the
    // table does not.
    OsAllocatorFuncs saved = osAllocator;
    // Replaces just the resize function, so the failure comes after the node and the name exist
    // and both have to be taken back. The saved functions return before the checks, because the
    // retry has to be able to grow the table.
    osAllocator.resize = [](void *, size_t) -> void * { return nullptr; };
    Atom a = Intern("_VANTOR_HUNDRED");
    osAllocator = saved;
    EXPECT_EQ(a, BAD_RESOURCE);
    EXPECT_EQ(Intern("_VANTOR_HUNDRED", false), static_cast<Atom>(None));
    EXPECT_EQ(Intern("_VANTOR_HUNDRED"), 100u);
    // The old entries must have survived both the failed growth and the successful one.
    EXPECT_STREQ(NameForAtom(99), "_VANTOR_FILL_99");
}

// A plain TEST, because InitAtoms itself has to fail and the fixture would already have run it.
// The statement runs in a child process, so neither the failing allocator nor the abort reaches
// the other tests. The text is matched against what the child writes to stderr.
TEST(AtomsDeathTest, TableFailureAtInitIsFatal)
{
    EXPECT_DEATH(
        {
            FailingAllocator fail;
            InitAtoms();
        },
        "initializing atoms");
}

} // namespace
