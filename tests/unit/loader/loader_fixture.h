// A fresh loader for each test, with its messages captured.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader/loader_private.h"

inline std::string loaderMessages;

// Stands in for the loader's message procedures. Messages are appended in order of arrival, and
// one longer than 16383 characters is cut.
inline void captureLoaderMessage(const char *format, ...)
{
    char text[16384];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    loaderMessages += text;
}

inline std::vector<char> readFileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The list is a ring with xdlModules as its head, which is not counted. It needs an initialised
// loader.
inline int moduleCount()
{
    int n = 0;
    for (LoaderModule *m = xdlModules->next; m != xdlModules; m = m->next)
        n++;
    return n;
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override { loaderMessages.clear(); }
    void TearDown() override { XdlShutdown(); }

    // Without arguments there are no patterns, so modules load only when opened by name. The
    // failed assertion leaves this helper, not the calling test.
    void start(ModulePattern *patterns = nullptr, const char *dirs = LOADER_MODULES)
    {
        XdlInit(captureLoaderMessage, captureLoaderMessage, loaderExportTable, patterns, dirs);
        ASSERT_NE(xdlGlobalHandle, nullptr);
    }
};
