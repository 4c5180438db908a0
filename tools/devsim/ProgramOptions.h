// The devsim program's command line: what to run and where to write the
// batch file, read once before any device starts.
#pragma once

#include <string>
#include <vector>

#include <korvo/devsim/fleet/GeneratedFleet.h>

namespace devsim {

struct ProgramOptions {
    enum class Action { kRun, kHelp, kVersion };
    Action action = Action::kRun;
    std::string settingsFile;  // empty: the default fleet (unless generating)
    bool generate = false;     // --generate: `plan` describes the fleet
    FleetPlan plan;
    std::string csvFile;        // --csv: the batch file to write
    std::string faultListFile;  // --fault-list: which device got which fault
    bool quiet = false;         // --quiet: no device table, no events
};

// Reads argv[1..]. False with a message for the user in *error when the
// command line is wrong (the program then exits 2 without starting anything).
[[nodiscard]] bool ParseProgramOptions(const std::vector<std::string>& args, ProgramOptions* options,
                                       std::string* error);

// The text of --help.
const char* ProgramUsage();

}  // namespace devsim
