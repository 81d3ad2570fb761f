// Points the configuration library at an installation tree for one test.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "config/xcfg_desc.h"

class ConfigHome : public ::testing::Test {
protected:
    static std::string fixtureHome() { return std::string(VANTOR_FIXTURES) + "/config/home"; }

    void SetUp() override { useHome(fixtureHome()); }

    void TearDown() override
    {
        XcfgSetEnvironment(XCFG_ENV_HOME, savedHome_);
        XcfgDiscardTimings();
    }

    // The library keeps the pointer, so the text lives in the fixture.
    void useHome(const std::string &root)
    {
        home_ = root;
        XcfgSetEnvironment(XCFG_ENV_HOME, home_.c_str());
        XcfgDiscardTimings();
        XcfgGetErrorMessage();
    }

    std::string message()
    {
        const char *m = XcfgGetErrorMessage();
        return m ? m : "";
    }

private:
    const char *savedHome_ = XcfgQueryEnvironment(XCFG_ENV_HOME);
    std::string home_;
};
