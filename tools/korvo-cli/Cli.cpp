/*
 * Parses the command line with CLI11 into one of five commands (set, batch, settle, label,
 * discover) and returns the exit code of that command's Run function. Flags shared between
 * commands live in PasswordFlags and DeviceFlags, which bind options to their own fields and
 * afterwards turn them into a PasswordSource and DeviceOptions. Rules that the option setup cannot
 * express are checked right after parsing and thrown as CLI11 errors, so they print like any other
 * usage error. Help and version print and exit 0; any other parse error exits with kExitUsage.
 */
#include "Cli.h"

#include <CLI/CLI.hpp>

#include <korvo/version/Version.h>

#include "Commands.h"
#include "ExitCode.h"
#include "StationFolder.h"

namespace korvo::cli {

namespace {

// --password-file / --password-env, shared by the commands that log in.
struct PasswordFlags {
    // An empty string means the flag was not given.
    std::string file, env;

    void AddTo(CLI::App& command, const char* what) {
        // The two flags exclude each other, so giving both is a parse error.
        auto* fileOption = command.add_option("--password-file", file,
                                              std::string("a file whose first line is the password ") + what);
        command.add_option("--password-env", env, std::string("an environment variable that holds the password ") + what)
            ->excludes(fileOption);
    }
    // With neither flag given, the source is default-built; settle treats kNone as missing, and
    // the other commands leave it to the rows.
    PasswordSource Source() const {
        if (!file.empty()) return {PasswordSource::Kind::kFile, file};
        if (!env.empty()) return {PasswordSource::Kind::kEnv, env};
        return {};
    }
};

// The flags of every command that talks to devices.
struct DeviceFlags {
    PasswordFlags password;
    // Text answers kept as given; Options turns them into the two booleans, so any text other than
    // "new" or "write" means keep or skip.
    std::string rework = "keep";
    std::string snOnOther = "skip";
    bool json = false;
    // 0 means --wait was not given, which Options passes on as 0 ms.
    double wait = 0;

    // `answers` is false for settle, which gets neither --rework nor --sn-on-other-device.
    void AddTo(CLI::App& command, const char* passwordWhat, bool answers) {
        password.AddTo(command, passwordWhat);
        if (answers) {
            command
                .add_option("--rework", rework,
                            "a device that holds a MAC of the range already: keep it (kept_device_mac), or give it a "
                            "new one")
                ->check(CLI::IsMember({"keep", "new"}))
                ->capture_default_str();
            command
                .add_option("--sn-on-other-device", snOnOther,
                            "an SN the ledger has on another device: skip the device (sn_declined), or write it all "
                            "the same")
                ->check(CLI::IsMember({"skip", "write"}))
                ->capture_default_str();
        }
        command.add_flag("--json", json, "print JSON for scripts");
        // A given wait is thus 100 ms to 600000 ms once multiplied below.
        command.add_option("--wait", wait, "seconds a device is given to connect and to answer (default: the window's)")
            ->check(CLI::Range(0.1, 600.0));
    }
    DeviceOptions Options() const {
        DeviceOptions options;
        options.password = password.Source();
        options.replaceHeldMac = rework == "new";
        options.sendSnAnyway = snOnOther == "write";
        options.json = json;
        // Truncated to whole milliseconds: 2.5 gives 2500, and not given stays 0.
        options.waitMs = static_cast<int>(wait * 1000);
        return options;
    }
};

// CLI11 reads an empty string as valid and any other text as the error message.
CLI::Validator Ipv4Validator() {
    return CLI::Validator(
        [](const std::string& text) { return ReadStrictIpv4(text) ? "" : "not an IPv4 address: " + text; }, "IPV4");
}

// Printed under the help text.
const char kFooter[] =
    "Exit codes: 0 every device ok, 1 some devices failed (the report says which), 2 wrong usage or bad input "
    "(nothing was sent), 3 the ledger cannot be used, 4 the MAC range ran out, 130 interrupted (Ctrl+C).";

}  // namespace

int RunCli(const std::vector<std::string>& args, const CliConsole& console) {
    CLI::App app{"korvo-cli: write the next MAC of the range and serial numbers into IPC, DVR and NVR devices,\n"
                 "one device or a whole rack at once, with the window's Account.ini, ledger and rules.",
                 "korvo-cli"};
    app.footer(kFooter);
    // Exactly one command must be named; with none, parsing fails with a usage error.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("korvo-cli ") + KORVO_VERSION, "print the version and exit");
    // Empty when --station is not given; the default folder is filled in after parsing.
    std::string stationDir;
    app.add_option("--station", stationDir,
                   "the folder of Account.ini and the ledger (default: the folder of the installed korvo program)");

    // set
    DeviceFlags setFlags;
    SetRequest set;
    // Parsed into temporaries because the row stores converted forms: an enum type, a numeric
    // address beside its text, and a 16-bit port.
    std::string type, address;
    int port = 0;
    bool setMac = false;
    CLI::App* setCommand = app.add_subcommand("set", "write the next MAC and/or an SN into one device");
    setCommand->footer(
        "Example:\n  korvo-cli set --type nvr --address 192.168.1.64 --port 80 --user admin \\\n"
        "      --password-file pw.txt --mac --sn SN0001\n"
        "prints one line, such as: ok: MAC 00:11:22:33:44:57 written, SN written\n");
    // ignore_case lets "NVR" or "Nvr" pass the check as well as "nvr".
    setCommand->add_option("--type", type, "ipc, dvr or nvr")->required()->check(CLI::IsMember({"ipc", "dvr", "nvr"},
                                                                                               CLI::ignore_case));
    setCommand->add_option("--address", address, "the device's IPv4 address")->required()->check(Ipv4Validator());
    setCommand->add_option("--port", port, "the device's port")->required()->check(CLI::Range(1, 65535));
    setCommand->add_option("--user", set.row.user, "the device's user")->required();
    setCommand->add_flag("--mac", setMac, "write the next MAC of the range");
    setCommand->add_option("--sn", set.row.sn, "write this SN");
    setCommand->add_flag("--lens", set.row.lens, "start the lens calibration (IPC, DVR)");
    setFlags.AddTo(*setCommand, "of the device", true);

    // batch
    DeviceFlags batchFlags;
    BatchRequest batch;
    CLI::App* batchCommand = app.add_subcommand("batch", "provision every device of a CSV file, up to N at once");
    batchCommand->footer(
        "The file: a header row naming the columns (any case, any order): type (IPC, DVR, NVR), address, port,\n"
        "user; one of password, password_file, password_env (or --password-file/--password-env for rows without);\n"
        "sn (empty: none), mac (yes/no, default yes), lens (yes/no, default no). Other columns go to the report.\n"
        "\nExample:\n  korvo-cli batch rack.csv --jobs 16 --report rack-report.csv\n"
        "  korvo-cli batch --resume rack-report.csv     # again, only the devices that were not ok\n");
    // FILE and --resume exclude each other here; the check after parsing also rejects giving
    // neither.
    auto* fileOption = batchCommand->add_option("FILE", batch.file, "the batch file (CSV)");
    batchCommand->add_option("--resume", batch.resume, "run again the devices of this report that were not ok")
        ->excludes(fileOption);
    batchCommand->add_option("--jobs", batch.jobs, "devices at once")->check(CLI::Range(1, 1024))->capture_default_str();
    batchCommand->add_option("--report", batch.report,
                             "the report (CSV; default: FILE-report-TIME.csv beside the batch file)");
    batchCommand->add_option("--retries", batch.retries, "more attempts for a device unreachable or timed out")
        ->check(CLI::Range(0, 10))
        ->capture_default_str();
    batchCommand->add_option("--retry-pause", batch.retryPause, "seconds before the first retry; doubles after")
        ->check(CLI::Range(0.0, 600.0))
        ->capture_default_str();
    // RunBatch uses --jobs instead whenever the block is not above 0, and caps either at the
    // number of rows that want a MAC.
    batchCommand->add_option("--mac-block", batch.block, "MACs taken from the ledger in one write (default: --jobs)")
        ->check(CLI::Range(1, 4096));
    batchFlags.AddTo(*batchCommand, "for rows without one", true);

    // settle
    DeviceFlags settleFlags;
    SettleRequest settle;
    CLI::App* settleCommand =
        app.add_subcommand("settle", "ask the devices of the MACs in doubt which MAC they hold, and record it");
    settleCommand->footer(
        "A device that reports the MAC settles it as written, one that reports another MAC as free; one that\n"
        "cannot be reached leaves it in doubt.\n"
        "\nExample:\n  korvo-cli settle --user admin --password-env DEVICE_PW --dry-run\n");
    settleCommand->add_option("--user", settle.user, "the devices' user")->capture_default_str();
    settleCommand->add_flag("--dry-run", settle.dryRun, "ask and print, record nothing");
    settleCommand->add_flag("--free-unhanded", settle.freeUnhanded,
                            "also free MACs a batch took ahead and never handed to a device (not after a power cut)");
    // Settle takes the password and --json/--wait flags but none of the two answers.
    settleFlags.AddTo(*settleCommand, "of the devices", false);

    // label
    LabelRequest label;
    CLI::App* labelCommand = app.add_subcommand("label", "print or draw the label of a unit the ledger holds");
    labelCommand->require_subcommand(1);
    CLI::App* reprintCommand =
        labelCommand->add_subcommand("reprint", "print a copy of a unit's label, marked COPY, on [LABEL]'s printer");
    reprintCommand->add_option("KEY", label.key, "the unit's MAC or SN")->required();
    CLI::App* previewCommand = labelCommand->add_subcommand("preview", "write the picture of a unit's label");
    previewCommand->add_option("KEY", label.key, "the unit's MAC or SN")->required();
    previewCommand->add_option("--out", label.out, "the PNG to write")->required();

    // discover
    DiscoverRequest discover;
    PasswordFlags discoverPassword;
    CLI::App* discoverCommand = app.add_subcommand("discover", "find the network video devices on the line (ONVIF)");
    discoverCommand->footer(
        "Probes with WS-Discovery, reads each device's identity over its ONVIF device service, and flags: same\n"
        "factory MAC, same address, no device service, not a video device, refused the credentials, malformed\n"
        "answer. Exit code 1 when a device was flagged or nothing could be probed.\n"
        "\nExample:\n  korvo-cli discover --interface eth0 --user admin --password-env DEVICE_PW\n");
    discoverCommand->add_option("--wait", discover.wait, "seconds the search may last at most")
        ->check(CLI::Range(0.5, 600.0))
        ->capture_default_str();
    discoverCommand->add_option("--interface", discover.interfaceName, "the network interface to search on");
    discoverCommand->add_option("--user", discover.user, "the devices' user, for their identity");
    discoverPassword.AddTo(*discoverCommand, "of the devices");
    discoverCommand->add_flag("--json", discover.json, "print JSON for scripts");

    // CLI11's parse of a vector takes the arguments in reverse order, last first, so the list is
    // reversed before parsing.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
        // True both when FILE and --resume are given and when neither is.
        if (batchCommand->parsed() && batch.file.empty() == batch.resume.empty()) {
            throw CLI::RequiredError("batch needs FILE or --resume REPORT");
        }
        // Counted rather than read from the text, so --sn "" (an SN asked for but empty) differs
        // from no --sn at all; RunSet checks that case against the station's rule.
        set.snGiven = setCommand->count("--sn") > 0;
        if (setCommand->parsed() && !setMac && !set.snGiven && !set.row.lens) {
            throw CLI::RequiredError("set needs --mac, --sn or --lens");
        }
        if (settleCommand->parsed() && settleFlags.password.Source().kind == PasswordSource::Kind::kNone) {
            throw CLI::RequiredError("settle needs --password-file or --password-env");
        }
    } catch (const CLI::CallForHelp&) {
        console.out << app.help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        console.out << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::CallForVersion& e) {
        console.out << e.what() << '\n';
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        console.err << "korvo-cli: " << e.what() << "\nRun with --help for more information.\n";
        return kExitUsage;
    }

    // stationGiven is taken before the default is filled in, so a resume command repeats --station
    // only when the user gave it.
    CliContext context{console.out, console.err, console.terminal, stationDir, !stationDir.empty()};
    if (stationDir.empty()) context.stationDir = DefaultStationFolder();
    if (setCommand->parsed()) {
        set.device = setFlags.Options();
        // The type and address texts were accepted by their validators during parsing; here they
        // become the row's enum and numeric address, with the text kept for output.
        set.row.type = *DeviceTypeFromText(type);
        set.row.address = *ReadStrictIpv4(address);
        set.row.addressText = address;
        set.row.port = static_cast<uint16_t>(port);
        set.row.setMac = setMac;
        return RunSet(set, context);
    }
    if (batchCommand->parsed()) {
        batch.device = batchFlags.Options();
        return RunBatch(batch, context);
    }
    if (labelCommand->parsed()) {
        // label requires one of its two subcommands, so anything but preview is reprint.
        label.action = previewCommand->parsed() ? LabelRequest::Action::kPreview : LabelRequest::Action::kReprint;
        return RunLabel(label, context);
    }
    if (discoverCommand->parsed()) {
        discover.password = discoverPassword.Source();
        return RunDiscover(discover, context);
    }
    // Only settle is left, since exactly one command was parsed and the others have returned.
    settle.device = settleFlags.Options();
    return RunSettle(settle, context);
}

}  // namespace korvo::cli
