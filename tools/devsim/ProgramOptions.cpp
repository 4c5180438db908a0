/*
 * Turns the devsim command line into a ProgramOptions value. ParseProgramOptions walks the
 * arguments once and sends each option that takes a value through ApplyValue, which checks the
 * value and stores it in the options or in their FleetPlan. Each such option may appear once,
 * tracked in a set of names seen. Combinations are checked only after the loop, and only for a
 * run: help and version skip them, but an unknown option or a bad value still fails first.
 * ProgramUsage holds the help text.
 */
#include "ProgramOptions.h"

#include <arpa/inet.h>

#include <charconv>
#include <set>

namespace devsim {

namespace {

// Accepts only decimal digits that fill the whole text, up to `max`: "", "+1", "-1", " 8" and
// "80a" all fail, and "70000" with max 65535 fails on the range check.
bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long* out) {
    unsigned long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars reports result_out_of_range for values past 64 bits, so the UINT64_MAX bound of
    // --seed still rejects them.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max) return false;
    *out = v;
    return true;
}

bool IsLoopback(const std::string& address) {
    in_addr a{};
    return ::inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// Applies one option that takes a value; false with the reason when the value is wrong.
bool ApplyValue(const std::string& name, const std::string& value, ProgramOptions* o, std::string* error) {
    unsigned long long n = 0;
    if (name == "--generate") {
        o->generate = true;
        // --generate both marks the run as generated and fills the plan's counts from its value.
        return ParseFleetCounts(value, &o->plan, error);
    }
    if (name == "--faults") return ParseFaultShare(value, &o->plan.faultPercent, error);
    if (name == "--seed") {
        // The comma expression stores the message and then returns false.
        if (!ParseUnsigned(value, UINT64_MAX, &n)) return *error = "--seed takes a whole number", false;
        o->plan.seed = n;
    } else if (name == "--first") {
        if (!IsLoopback(value)) return *error = "--first takes an address in 127.0.0.0/8, not " + value, false;
        o->plan.first = value;
    } else if (name == "--port") {
        if (!ParseUnsigned(value, 65535, &n)) return *error = "--port takes 0 to 65535", false;
        // The 65535 bound keeps the narrowing cast exact.
        o->plan.port = static_cast<uint16_t>(n);
    } else if (name == "--user") {
        o->plan.user = value;
    } else if (name == "--password") {
        o->plan.password = value;
    } else if (name == "--csv") {
        o->csvFile = value;
    } else if (name == "--fault-list") {
        o->faultListFile = value;
    }
    return true;
}

}  // namespace

const char* ProgramUsage() {
    return "usage: devsim [settings.ini] [--quiet]\n"
           "       devsim --generate nvr:N,ipc:N[,dvr:N] [--faults P%] [--seed S] [--first 127.1.0.1]\n"
           "              [--port P] [--user U --password P] [--csv FILE] [--fault-list FILE] [--quiet]\n"
           "       devsim --help | --version\n"
           "\n"
           "Runs emulated IPCs, DVRs and NVRs on loopback addresses until SIGINT or SIGTERM,\n"
           "printing what each device does. Without arguments it runs a small default fleet.\n"
           "\n"
           "  --generate COUNTS a fleet of these counts (nvr:N,ipc:N,dvr:N), each on its own address\n"
           "  --faults P%       give that share of the devices a fault: refuse_login, refuse_mac,\n"
           "                    refuse_sn, silent, slow, keep_mac, other_mac or short_sn, in turns\n"
           "                    (default 0%)\n"
           "  --seed S          which devices get the faults (default 1; the same seed, the same)\n"
           "  --first ADDR      the first device's address, the next ones follow (default 127.1.0.1)\n"
           "  --port P          every device's port (default 0: a free port each)\n"
           "  --user U, --password P   every device's credentials (default admin / 123456)\n"
           "  --csv FILE        write the korvo-cli batch file of the fleet\n"
           "  --fault-list FILE write which device got which fault (CSV)\n"
           "  --quiet           print neither the device table nor the devices' events\n"
           "\n"
           "Once every device listens (and the files are written) it prints \"devsim: ready\".\n"
           "Example:\n"
           "  devsim --generate nvr:500,ipc:500 --faults 5% --csv rack.csv --quiet\n"
           "  korvo-cli batch rack.csv\n"
           "Exit codes: 0 stopped by a signal; 1 a device could not start or a file could not\n"
           "be read or written; 2 wrong usage.\n";
}

bool ParseProgramOptions(const std::vector<std::string>& args, ProgramOptions* options, std::string* error) {
    // Options that consume the next argument as their value.
    static const std::set<std::string> kWithValue = {"--generate", "--faults", "--seed", "--first", "--port",
                                                     "--user", "--password", "--csv", "--fault-list"};
    // Every value option except --generate itself; they only shape a generated fleet.
    static const std::set<std::string> kGenerateOnly = {"--faults", "--seed",  "--first", "--port", "--user",
                                                        "--password", "--csv", "--fault-list"};
    // Parsing into a local leaves *options untouched when the command line is rejected.
    ProgramOptions o;
    std::set<std::string> seen;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A later --help or --version overrides an earlier one, so "--help --version" ends as
        // kVersion.
        if (arg == "--help" || arg == "-h") o.action = ProgramOptions::Action::kHelp;
        else if (arg == "--version") o.action = ProgramOptions::Action::kVersion;
        else if (arg == "--quiet") o.quiet = true;
        else if (kWithValue.count(arg) != 0) {
            if (i + 1 >= args.size()) return *error = arg + " needs a value", false;
            // The duplicate check runs before the value is read, so "--seed 1 --seed x" reports
            // "given twice", not the bad value.
            if (!seen.insert(arg).second) return *error = arg + " is given twice", false;
            // The next argument is taken as the value whatever it looks like, so "--user -x" sets
            // the user to "-x".
            if (!ApplyValue(arg, args[++i], &o, error)) return false;
        } else if (arg.rfind("-", 0) == 0 && arg.size() > 1) {
            return *error = "unknown option " + arg, false;
        } else if (!o.settingsFile.empty()) {
            return *error = "one settings file at most", false;
        } else {
            o.settingsFile = arg;
        }
    }
    if (o.action != ProgramOptions::Action::kRun) {
        *options = o;
        return true;
    }
    // Generated runs need no settings file, so naming one alongside --generate is refused.
    if (o.generate && !o.settingsFile.empty()) return *error = "--generate and a settings file exclude each other", false;
    for (const auto& name : kGenerateOnly) {
        // The set is ordered alphabetically, so with several stray options the alphabetically
        // first one is reported.
        if (!o.generate && seen.count(name) != 0) return *error = name + " needs --generate", false;
    }
    *options = o;
    return true;
}

}  // namespace devsim
