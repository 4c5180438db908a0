// `discover`: the devices on the line by the standard discovery of network
// video devices, one row each, with the faults that make provisioning by
// address dangerous.
#include <nlohmann/json.hpp>

#include <korvo/core/TextTable.h>
#include <korvo/station/Discovery.h>

#include "Commands.h"
#include "ExitCode.h"
#include "Passwords.h"

namespace korvo::cli {

namespace {

// Puts "; " between texts and none before the first: {"a", "b"} gives "a; b", and an empty list
// gives an empty text.
std::string Joined(const std::vector<std::string>& texts) {
    std::string text;
    for (const std::string& t : texts) text += (text.empty() ? "" : "; ") + t;
    return text;
}

void PrintTable(const std::vector<station::DiscoveredDevice>& devices, std::ostream& out) {
    std::vector<std::vector<std::string>> rows = {
        {"address", "port", "type", "model", "sn", "mac", "answer ms", "name", "flags"}};
    for (const auto& d : devices) {
        // A port of 0 becomes an empty cell; AlignColumns pads every row to the header's columns.
        rows.push_back({d.address, d.port ? std::to_string(d.port) : "", d.type, d.model, d.serialNumber, d.mac,
                        std::to_string(d.answerMs), d.name, Joined(d.flags)});
    }
    out << AlignColumns(rows);
}

void PrintJson(const std::vector<station::DiscoveredDevice>& devices, std::ostream& out) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : devices) {
        // Unlike the table, JSON also carries the endpoint, and the port stays a number even when
        // 0.
        list.push_back({{"address", d.address},     {"port", d.port},   {"type", d.type},
                        {"name", d.name},           {"model", d.model}, {"sn", d.serialNumber},
                        {"mac", d.mac},             {"answer_ms", d.answerMs},
                        {"endpoint", d.endpoint},   {"flags", d.flags}});
    }
    out << list.dump(2) << '\n';
}

}  // namespace

int RunDiscover(const DiscoverRequest& request, const CliContext& context) {
    station::DiscoveryRequest discovery;
    // Seconds to milliseconds, truncated: 2.5 gives 2500, and anything under 0.001 gives 0.
    discovery.waitMs = static_cast<int>(request.wait * 1000);
    discovery.interfaceName = request.interfaceName;
    discovery.user = request.user;
    // A password is read only when a source was given; one that cannot be read is a usage error,
    // and nothing is probed.
    if (request.password.kind != PasswordSource::Kind::kNone) {
        std::string error;
        std::optional<std::string> password = ReadPassword(request.password, &error);
        if (!password) {
            context.err << "korvo-cli: " << error << '\n';
            return kExitUsage;
        }
        discovery.password = *password;
    }
    if (context.terminal && !request.json) {
        // Rewrites one line in place with \r. It is set only on a terminal without --json, so JSON
        // output stays parseable.
        discovery.progress = [&](size_t found) { context.out << "\rfound " << found << " device(s)..." << std::flush; };
    }
    std::vector<station::DiscoveredDevice> devices;
    std::string error;
    const bool probed = station::DiscoverDevices(discovery, &devices, &error);
    // Erases the progress line before the table, and only if it was drawn.
    if (discovery.progress) context.out << "\r\033[K";
    if (!probed) {
        context.err << "korvo-cli: discover: " << error << '\n';
        return kExitSomeFailed;
    }
    if (request.json) {
        PrintJson(devices, context.out);
    } else {
        PrintTable(devices, context.out);
    }
    size_t flagged = 0;
    // A device counts as flagged when it has at least one flag.
    for (const auto& d : devices) flagged += d.flags.empty() ? 0 : 1;
    if (!request.json) context.out << devices.size() << " device(s), " << flagged << " flagged\n";
    // Any flagged device gives exit 1, also with --json; finding no device gives 0.
    return flagged == 0 ? kExitOk : kExitSomeFailed;
}

}  // namespace korvo::cli
