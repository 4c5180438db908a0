// The commands of korvo-cli, each run to its end on the calling thread and
// returning its exit code (ExitCode.h). Cli.cpp reads the command line into
// these requests; the commands read files, the station and the devices.
#pragma once

#include <ostream>
#include <string>

#include <korvo/cli/BatchFile.h>

namespace korvo::cli {

struct CliContext {
    std::ostream& out;
    std::ostream& err;
    bool terminal = false;   // out is a terminal: a progress bar instead of lines
    std::string stationDir;  // the folder with Account.ini and the ledger
    bool stationGiven = false;
};

// What every command that talks to devices takes.
struct DeviceOptions {
    PasswordSource password;     // --password-file / --password-env
    bool replaceHeldMac = false; // --rework new
    bool sendSnAnyway = false;   // --sn-on-other-device write
    bool json = false;
    int waitMs = 0;              // --wait: a device's connect and answer wait; 0: the window's
};

struct SetRequest {
    DeviceOptions device;
    BatchRow row;  // the device, as a batch row would give it
    bool snGiven = false;  // --sn was given (an empty one is refused, not taken for none)
};

struct BatchRequest {
    DeviceOptions device;
    std::string file;    // the batch file, or empty with `resume`
    std::string resume;  // an earlier report
    std::string report;  // empty: beside the batch file, named by the time
    int jobs = 16;
    int retries = 1;
    double retryPause = 1.0;  // seconds before the first retry
    int block = 0;            // MACs per durable take; 0: as many as --jobs
};

struct SettleRequest {
    DeviceOptions device;
    std::string user = "admin";
    bool dryRun = false;
    bool freeUnhanded = false;
};

struct LabelRequest {
    enum class Action { kReprint, kPreview } action = Action::kReprint;
    std::string key;  // a MAC or an SN of the ledger
    std::string out;  // preview: the PNG to write
};

struct DiscoverRequest {
    double wait = 5;            // --wait: seconds the gathering may last at most
    std::string interfaceName;  // --interface
    std::string user;           // --user: for the device service
    PasswordSource password;    // --password-file / --password-env
    bool json = false;
};

int RunSet(const SetRequest& request, const CliContext& context);
int RunBatch(const BatchRequest& request, const CliContext& context);
int RunSettle(const SettleRequest& request, const CliContext& context);
int RunLabel(const LabelRequest& request, const CliContext& context);
int RunDiscover(const DiscoverRequest& request, const CliContext& context);

}  // namespace korvo::cli
