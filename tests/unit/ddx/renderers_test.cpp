// The font renderer registry: Xrenderers entries, demand loading of the
// renderer modules by suffix, duplicates and missing modules.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "vantor/atom.h"
#include "vantor/ddx_info.h"
#include "vantor/font.h"
#include "vantor/loader.h"
#include "vantor/xcfg.h"

extern "C" void FontFileLoadRenderers(void);

namespace {

// Passed as both message callbacks of the loader, so its reports stay out of the captured stderr.
void quiet(const char *, ...) {}

TEST(Renderers, DemandLoadingFromTheList)
{
    // mkdtemp overwrites the X characters in place, so the template must be a writable array.
    char tmpl[] = "/tmp/vantor-renderers-XXXXXX";
    std::string home = mkdtemp(tmpl);
    mkdir((home + "/etc").c_str(), 0755);
    mkdir((home + "/modules").c_str(), 0755);
    // The links give the built modules the names used in the list below. missing.ddx gets no link,
    // so its entry cannot be loaded.
    ASSERT_EQ(symlink(PCF_MODULE, (home + "/modules/pcf.ddx").c_str()), 0);
    ASSERT_EQ(symlink(BDF_MODULE, (home + "/modules/bdf.ddx").c_str()), 0);
    FILE *f = fopen((home + "/etc/Xrenderers").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("# suffix entry module\n"
          "\n"
          ".pcf pcfRegisterFontFileFunctions missing.ddx\n"
          ".pcf pcfRegisterFontFileFunctions pcf.ddx\n"
          ".pcf noSuchEntry bdf.ddx\n"
          "two words\n"
          ".bdf bdfRegisterFontFileFunctions bdf.ddx\n",
          f);
    fclose(f);
    // The global gets its own copy, since home is destroyed when the test ends.
    ddxServerHome = strdup(home.c_str());
    XcfgSetEnvironment(XCFG_ENV_HOME, ddxServerHome);
    XdlInit(quiet, quiet, loaderExportTable, nullptr, (home + "/modules").c_str());
    InitAtoms();

    testing::internal::CaptureStderr();
    FontFileLoadRenderers();
    std::string messages = testing::internal::GetCapturedStderr();
    // Only the malformed lines are reported here. The absent module and the bad entry point cause
    // no message, as modules are loaded when a font name first asks for their suffix.
    EXPECT_EQ(messages, "Syntax Error: Xrenderers:2\nSyntax Error: Xrenderers:6\n");

    EXPECT_EQ(FontFileMatchRenderer("font.ttf"), nullptr);
    FontRendererPtr pcf = FontFileMatchRenderer("/some/dir/tiny.pcf");
    ASSERT_NE(pcf, nullptr);
    EXPECT_STREQ(pcf->fileSuffix, ".pcf");
    // The module registered its compressed suffix too, and a name that is
    // the whole suffix matches.
    FontRendererPtr gz = FontFileMatchRenderer("tiny.pcf.gz");
    ASSERT_NE(gz, nullptr);
    EXPECT_STREQ(gz->fileSuffix, ".pcf.gz");
    EXPECT_EQ(FontFileMatchRenderer(".pcf"), pcf);
    FontRendererPtr bdf = FontFileMatchRenderer("tiny.bdf");
    ASSERT_NE(bdf, nullptr);
    EXPECT_NE(bdf->number, pcf->number);

    // A second registration for a suffix is ignored and keeps its number.
    FontRendererRec again = *pcf;
    // The marker -7 would be overwritten if the record were given a number. Registration still
    // returns true for the duplicate, and the lookup keeps returning the first record.
    again.number = -7;
    EXPECT_TRUE(FontFileRegisterRenderer(&again));
    EXPECT_EQ(again.number, -7);
    EXPECT_EQ(FontFileMatchRenderer("x.pcf"), pcf);

    // The loaded module reads fonts.
    FontPtr font = nullptr;
    std::string file = std::string(VANTOR_FIXTURES) + "/fonts/bitmap/tiny.pcf";
    // Opening a real font proves that the function pointers in the record lead into working module
    // code.
    ASSERT_EQ(pcf->OpenBitmap(nullptr, &font, FontLoadAll, nullptr, file.c_str(), 0, 0, nullptr), Successful);
    EXPECT_EQ(font->info.fontAscent, 7);
    (*font->unload_font)(font);

    // rmdir removes only empty directories, so the files go first and home goes last.
    for (const char *name : {"/etc/Xrenderers", "/modules/pcf.ddx", "/modules/bdf.ddx"})
        unlink((home + name).c_str());
    rmdir((home + "/etc").c_str());
    rmdir((home + "/modules").c_str());
    rmdir(home.c_str());
}

} // namespace
