// The two static tables of the built-in module.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader_fixture.h"
#include "vantor/os.h"

namespace {

// Takes the first word of each line and ignores the rest. Blank lines yield no word and lines
// whose first word starts with # are skipped. A file that cannot be opened gives an empty list.
std::vector<std::string> readNames(const char *path)
{
    std::ifstream in(path);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        if (words >> name && name[0] != '#')
            names.push_back(name);
    }
    return names;
}

TEST(ExportTable, IsSortedInByteOrderWithoutDuplicates)
{
    // The loop starts at the second entry and looks back at s[-1], so an empty table would send it
    // past the end marker. Strictly less also rules out equal neighbours.
    ASSERT_NE(loaderExportTable[0].value, nullptr);
    for (const LoaderSymbol *s = loaderExportTable + 1; s->value; s++)
        EXPECT_LT(strcmp(s[-1].name, s->name), 0) << s[-1].name << " before " << s->name;
}

TEST(ExportTable, HoldsEveryDefinedNameAndReportsTheMissingOnes)
{
    std::vector<std::string> all = readNames(LOADER_EXPORT_NAMES);
    std::vector<std::string> missing = readNames(LOADER_EXPORT_MISSING);
    std::set<std::string> expected(all.begin(), all.end());
    EXPECT_EQ(expected.size(), all.size()) << "a name is listed twice";
    // What remains is the list minus the names noted as missing, so a name that gains a definition
    // but stays in the missing list fails the comparison below.
    for (const std::string &m : missing)
        expected.erase(m);

    std::set<std::string> inTable;
    for (const LoaderSymbol *s = loaderExportTable; s->value; s++)
        inTable.insert(s->name);
    EXPECT_EQ(inTable, expected);

    std::string report;
    for (const std::string &m : missing)
        report += " " + m;
    printf("%zu of %zu exported names have no definition yet:%s\n", missing.size(), all.size(), report.c_str());
}

TEST(ExportTable, EntriesAreTheServersOwn)
{
    // Spot checks of one function and one data object: the table must hold the address of the
    // object itself. A name that is not in the table is passed over here.
    for (const LoaderSymbol *s = loaderExportTable; s->value; s++) {
        if (strcmp(s->name, "ErrorF") == 0) {
            EXPECT_EQ(s->value, reinterpret_cast<void *>(&ErrorF));
        }
        if (strcmp(s->name, "Must_have_memory") == 0) {
            EXPECT_EQ(s->value, static_cast<void *>(&Must_have_memory));
        }
    }
}

TEST(LibraryTable, HoldsTheNamesOfItsList)
{
    std::vector<std::string> names = readNames(LOADER_LIBRARY_NAMES);
    // A fixed count, to be changed together with the list. It catches a list that was not found or
    // was cut short, which the comparison below could miss if the table shrank with it.
    EXPECT_EQ(names.size(), 157u);
    std::vector<std::string> inTable;
    for (const LoaderSymbol *s = loaderLibraryTable; s->value; s++)
        inTable.push_back(s->name);
    // Vectors are compared, so the order must agree as well as the names.
    EXPECT_EQ(inTable, names);
}

TEST_F(LoaderTest, LibraryTableBindsTheCLibrary)
{
    start();
    // errno is a separate object in each thread, so the address holds only for the thread that
    // makes the lookup.
    EXPECT_EQ(XdlSymbol(nullptr, "errno"), static_cast<void *>(&errno));
    EXPECT_EQ(XdlSymbol(nullptr, "strlen"), reinterpret_cast<void *>(&strlen));
    EXPECT_EQ(XdlSymbol(nullptr, "XdlSymbol"), reinterpret_cast<void *>(&XdlSymbol));
    EXPECT_EQ(XdlSymbol(nullptr, "tzname"), static_cast<void *>(tzname));
    EXPECT_EQ(XdlSymbol(nullptr, "ErrorF"), reinterpret_cast<void *>(&ErrorF));
}

TEST(Hash, SpreadsOverTheBuckets)
{
    EXPECT_EQ(XdlHash(""), 0u);
    EXPECT_EQ(XdlHash("A"), 65u);
    // Each step multiplies by 16 and adds the next character: 65 * 16 + 66 = 1106, and 1106 - 2 *
    // 511 = 84.
    EXPECT_EQ(XdlHash("AB"), (65u * 16 + 66) % 511);
    std::set<uint32_t> buckets;
    for (const LoaderSymbol *s = loaderLibraryTable; s->value; s++) {
        uint32_t b = XdlHash(s->name);
        EXPECT_LT(b, 511u);
        buckets.insert(b);
    }
    // A loose bound for the 157 names, enough to notice a hash that piles them into a few buckets.
    EXPECT_GT(buckets.size(), 100u);
}

} // namespace
