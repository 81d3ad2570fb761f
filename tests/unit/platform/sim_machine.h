// A simulated machine for one test: its own VANTOR_SIM_ROOT and a machine
// file from tests/fixtures/platform.
#pragma once

#include <stdlib.h>

#include <string>

#include "platform/hw.h"
#include "platform/sim.h"
#include "temp_dir.h"

class SimMachine {
public:
    // fixture: a file name under tests/fixtures/platform, or null for the
    // empty machine.
    explicit SimMachine(const char *fixture)
    {
        setenv("VANTOR_SIM_ROOT", root_.path().c_str(), 1);
        std::string path = fixture ? std::string(VANTOR_FIXTURES) + "/platform/" + fixture : "";
        loaded_ = simMachineLoad(fixture ? path.c_str() : nullptr) == 0;
        platformIopl(3);
    }
    ~SimMachine()
    {
        platformIopl(0);
        simMachineLoad(nullptr);
    }
    bool loaded() const { return loaded_; }
    const TempDir &root() const { return root_; }

private:
    TempDir root_;
    bool loaded_ = false;
};
