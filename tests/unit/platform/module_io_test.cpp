// A module loaded by the loader reaches the board models: its imports of
// the hwio.h accessors bind, through the loader's table, to the platform's
// functions, which in the sim build land on the simulated machine.
#include <string.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "ddx/hw_services.h"
#include "loader/loader_private.h"
#include "sim_machine.h"
#include "vantor/hwio.h"
#include "vantor/loader.h"

namespace {

// The server's export table with the accessors, as the generated table
// lists them, sorted in byte order.
std::vector<LoaderSymbol> exportsWithAccessors()
{
    std::vector<LoaderSymbol> table;
    for (const LoaderSymbol *s = loaderExportTable; s->value; s++)
        table.push_back(*s);
    const LoaderSymbol accessors[] = {
        {reinterpret_cast<void *>(&inb), "inb"},       {reinterpret_cast<void *>(&inw), "inw"},
        {reinterpret_cast<void *>(&inl), "inl"},       {reinterpret_cast<void *>(&outb), "outb"},
        {reinterpret_cast<void *>(&outw), "outw"},     {reinterpret_cast<void *>(&outl), "outl"},
        {reinterpret_cast<void *>(&mminb), "mminb"},   {reinterpret_cast<void *>(&mminw), "mminw"},
        {reinterpret_cast<void *>(&mminl), "mminl"},   {reinterpret_cast<void *>(&mmoutb), "mmoutb"},
        {reinterpret_cast<void *>(&mmoutw), "mmoutw"}, {reinterpret_cast<void *>(&mmoutl), "mmoutl"},
    };
    for (const LoaderSymbol &a : accessors)
        if (std::none_of(table.begin(), table.end(), [&](const LoaderSymbol &s) { return !strcmp(s.name, a.name); }))
            table.push_back(a);
    std::sort(table.begin(), table.end(),
              [](const LoaderSymbol &a, const LoaderSymbol &b) { return strcmp(a.name, b.name) < 0; });
    table.push_back({nullptr, nullptr});
    return table;
}

void quiet(const char *, ...) {}

TEST(ModuleIo, LoadedModuleDrivesTheTestBoard)
{
    ddxOSsvcReset();
    SimMachine m("one_board.machine");
    ASSERT_TRUE(m.loaded());
    std::vector<LoaderSymbol> table = exportsWithAccessors();
    XdlInit(quiet, quiet, table.data(), nullptr, HWPROBE_DIR);
    ASSERT_NE(XdlOpen(nullptr, "hwprobe.ddx"), nullptr);
    using Run = unsigned int (*)(unsigned long, unsigned int);
    auto run = reinterpret_cast<Run>(XdlSymbol(nullptr, "hwprobeRun"));
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run(0xE4000000, 0xD000), unsigned(TESTBOARD_ID_VALUE));
    SimBoardView view;
    ASSERT_EQ(simBoardOpen("tb0", &view), 0);
    EXPECT_EQ(view.regs->pitch, 2560u);
    EXPECT_EQ(view.regs->depth, 32u);
    EXPECT_EQ(view.regs->lut[5], 0x056605u);
    simBoardClose(&view);
    EXPECT_EQ(simVga()->dacIndex, 7);
    XdlShutdown();
    ddxOSsvcReset();
}

} // namespace
