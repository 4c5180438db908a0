/*
 * Builds a synthetic fleet of emulated devices from a count per kind, and renders it as CSV.
 * ParseFleetCounts and ParseFaultShare turn command-line text into a FleetPlan's counts and fault
 * percentage. GenerateFleet checks the plan, draws from the plan's seed which devices get a fault,
 * and gives each device, in NVR, IPC, DVR order, its loopback address, name, MAC, serial and fault
 * behaviour. BatchFile and FaultListing then pair those devices by index with the ports they
 * actually listen on and write one CSV row each.
 */
#include <korvo/devsim/fleet/GeneratedFleet.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>

#include <korvo/core/Csv.h>

namespace devsim {

namespace {

// Works byte by byte; the cast to unsigned char keeps tolower defined for bytes above 0x7F.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string AddressText(uint32_t hostOrder) {
    in_addr a{};
    a.s_addr = htonl(hostOrder);
    char text[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &a, text, sizeof text);
}

// A locally administered MAC that differs per device, so that every
// device starts out distinct.
std::string StartMac(int index) {
    // Eighteen bytes hold the 17 characters and the terminator; only the low 24 bits of the index
    // appear, so index 300 (0x12C) gives 02:D5:00:00:01:2C.
    char text[18];
    std::snprintf(text, sizeof text, "02:D5:00:%02X:%02X:%02X", (index >> 16) & 0xFF, (index >> 8) & 0xFF,
                  index & 0xFF);
    return text;
}

// Each fault is the behaviour of its name; the slow one says how slow.
void ApplyFault(Fault fault, DeviceConfig* config) {
    // A healthy device gets no behaviour entry at all, so its behaviour map stays empty.
    if (fault == Fault::kNone) return;
    if (fault == Fault::kSlow) {
        // The slow fault is stored as a delay value rather than a flag; emplace leaves an existing
        // key untouched.
        config->behaviour.emplace("slow_ms", std::to_string(kSlowFaultMs));
        return;
    }
    // Every other fault becomes a flag named after it, e.g. keep_mac = 1.
    config->behaviour.emplace(FaultName(fault), "1");
}

// Which devices get which fault. mt19937_64's sequence is fixed by the
// standard, and the draw below uses nothing else, so a seed means the same
// faults on every machine.
std::vector<Fault> DrawFaults(size_t total, double percent, uint64_t seed) {
    // Kinds are dealt in this order, so the first count % 8 kinds get one device more than the
    // rest.
    constexpr Fault kKinds[] = {Fault::kRefuseLogin, Fault::kRefuseMac, Fault::kRefuseSn, Fault::kSilent,
                                Fault::kSlow,        Fault::kKeepMac,   Fault::kOtherMac, Fault::kShortSn};
    // E.g. 1000 devices at 10% gives 100 faulty devices, 200 at 5% gives 10; llround rounds halves
    // away from zero.
    const auto count = static_cast<size_t>(std::llround(static_cast<double>(total) * percent / 100.0));
    std::vector<size_t> order(total);
    for (size_t i = 0; i < total; ++i) order[i] = i;
    std::mt19937_64 random(seed);
    for (size_t i = 0; i < count; ++i) {  // the first `count` of a Fisher-Yates shuffle
        // j lies in [i, total), so after step i the prefix order[0..i] is a random choice of
        // distinct devices.
        const size_t j = i + static_cast<size_t>(random() % (total - i));
        std::swap(order[i], order[j]);
    }
    std::vector<Fault> faults(total, Fault::kNone);
    // The i-th chosen device gets kind i mod 8: with 100 faults, 100 = 12 * 8 + 4, so the first
    // four kinds get 13 devices and the last four 12.
    for (size_t i = 0; i < count; ++i) faults[order[i]] = kKinds[i % std::size(kKinds)];
    return faults;
}

}  // namespace

const char* FaultName(Fault fault) {
    switch (fault) {
        // The empty name is what the fault listing writes for a device without a fault.
        case Fault::kNone: return "";
        case Fault::kRefuseLogin: return "refuse_login";
        case Fault::kRefuseMac: return "refuse_mac";
        case Fault::kRefuseSn: return "refuse_sn";
        case Fault::kSilent: return "silent";
        case Fault::kSlow: return "slow";
        case Fault::kKeepMac: return "keep_mac";
        case Fault::kOtherMac: return "other_mac";
        case Fault::kShortSn: return "short_sn";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

bool ParseFleetCounts(std::string_view text, FleetPlan* plan, std::string* error) {
    std::vector<std::string_view> parts;
    // Splits on every comma, so an empty text or a trailing comma yields an empty part that then
    // fails the KIND:COUNT check.
    for (size_t at = 0;;) {
        const size_t comma = text.find(',', at);
        parts.push_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    // -1 marks a kind not yet named, which tells a repeated kind apart from an explicit count of
    // 0.
    int nvr = -1, ipc = -1, dvr = -1;
    for (const std::string_view part : parts) {
        const size_t colon = part.find(':');
        const std::string kind = Lower(part.substr(0, colon));
        // The kind is compared after lowercasing, so "DVR:3" is accepted.
        int* count = kind == "nvr" ? &nvr : kind == "ipc" ? &ipc : kind == "dvr" ? &dvr : nullptr;
        if (colon == std::string_view::npos || count == nullptr) {
            // Built in steps: GCC 12 takes "..." + std::string here for an overlapping copy.
            *error = '"';
            error->append(part);
            error->append("\" is not KIND:COUNT with KIND nvr, ipc or dvr");
            return false;
        }
        if (*count >= 0) {
            *error = kind + " is named twice";
            return false;
        }
        const std::string_view number = part.substr(colon + 1);
        // from_chars accepts a leading minus for int, so "-1" parses and is refused by the range
        // test that follows.
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), *count);
        if (number.empty() || ec != std::errc() || end != number.data() + number.size() || *count < 0 ||
            *count > kMaxGeneratedDevices) {
            *error = "the count of " + kind + " must be a number from 0 to " + std::to_string(kMaxGeneratedDevices);
            return false;
        }
    }
    // Each count already passed its own range check, but the sum can still exceed the limit:
    // "nvr:60000,ipc:60000" totals 120000 and is refused here.
    const long long total = static_cast<long long>(std::max(nvr, 0)) + std::max(ipc, 0) + std::max(dvr, 0);
    if (total == 0 || total > kMaxGeneratedDevices) {
        *error = "a fleet has 1 to " + std::to_string(kMaxGeneratedDevices) + " devices, not " + std::to_string(total);
        return false;
    }
    // The plan is written only on success, and a kind not named becomes 0.
    plan->nvr = std::max(nvr, 0);
    plan->ipc = std::max(ipc, 0);
    plan->dvr = std::max(dvr, 0);
    return true;
}

bool ParseFaultShare(std::string_view text, double* percent, std::string* error) {
    // Only one trailing % is removed, so "5%%" leaves "5%" and from_chars stops before the sign,
    // failing the end check.
    if (!text.empty() && text.back() == '%') text.remove_suffix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The range test is written negated so that NaN, which from_chars parses from "nan", fails it:
    // every comparison with NaN is false.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(value >= 0 && value <= 100)) {
        *error = "the share of faulty devices must be a percentage from 0% to 100%";
        return false;
    }
    *percent = value;
    return true;
}

bool GenerateFleet(const FleetPlan& plan, std::vector<GeneratedDevice>* devices, std::string* error) {
    const long long total = static_cast<long long>(plan.nvr) + plan.ipc + plan.dvr;
    // The counts are checked here again because a plan can reach this function without going
    // through ParseFleetCounts.
    if (plan.nvr < 0 || plan.ipc < 0 || plan.dvr < 0 || total < 1 || total > kMaxGeneratedDevices) {
        *error = "a fleet has 1 to " + std::to_string(kMaxGeneratedDevices) + " devices";
        return false;
    }
    in_addr first{};
    // inet_pton with AF_INET accepts only the full dotted quad, so "127.1" is refused.
    if (::inet_pton(AF_INET, plan.first.c_str(), &first) != 1) {
        *error = "the first address " + plan.first + " is not an IPv4 address";
        return false;
    }
    const uint32_t start = ntohl(first.s_addr);
    constexpr uint32_t kLowest = 0x7F000001, kHighest = 0x7FFFFFFE;  // 127.0.0.1 .. 127.255.255.254
    if (start < kLowest || start > kHighest || kHighest - start < static_cast<uint32_t>(total - 1)) {
        *error = "the addresses from " + plan.first + " for " + std::to_string(total) +
                 " devices must lie in 127.0.0.1 to 127.255.255.254";
        return false;
    }
    // Faults are drawn over the whole fleet by index, before any device has a type.
    const std::vector<Fault> faults = DrawFaults(static_cast<size_t>(total), plan.faultPercent, plan.seed);
    std::vector<GeneratedDevice> out;
    out.reserve(static_cast<size_t>(total));
    // This order fixes each device's index, and with it its address, MAC, ip and serial: NVRs
    // first, then IPCs, then DVRs.
    const std::pair<const char*, int> kinds[] = {{"NVR", plan.nvr}, {"IPC", plan.ipc}, {"DVR", plan.dvr}};
    for (const auto& [type, count] : kinds) {
        for (int n = 1; n <= count; ++n) {
            // index runs across all kinds while n restarts per kind, giving names nvr1, ipc1 and
            // so on.
            const int index = static_cast<int>(out.size());
            GeneratedDevice d;
            d.config.name = Lower(type) + std::to_string(n);
            d.config.type = type;
            d.config.address = AddressText(start + static_cast<uint32_t>(index));
            d.config.port = plan.port;
            d.config.user = plan.user;
            d.config.password = plan.password;
            d.config.mac = StartMac(index);
            d.config.ip = "192.168." + std::to_string(1 + index / 250 % 250) + "." + std::to_string(1 + index % 250);
            d.fault = faults[static_cast<size_t>(index)];
            ApplyFault(d.fault, &d.config);
            char sn[24];
            // The serial is index + 1 padded to six digits, so the first device is SIM000001.
            std::snprintf(sn, sizeof sn, "SIM%06d", index + 1);
            d.batchSn = sn;
            out.push_back(std::move(d));
        }
    }
    *devices = std::move(out);
    return true;
}

// ports[i] must be the port of devices[i]; at() throws if ports is shorter. Every row says mac yes
// and lens no.
std::string BatchFile(const std::vector<GeneratedDevice>& devices, const std::vector<uint16_t>& ports) {
    std::string text = korvo::CsvLine({"type", "address", "port", "user", "password", "sn", "mac", "lens"});
    for (size_t i = 0; i < devices.size(); ++i) {
        const DeviceConfig& c = devices[i].config;
        text += korvo::CsvLine({c.type, c.address, std::to_string(ports.at(i)), c.user, c.password, devices[i].batchSn, "yes",
                        "no"});
    }
    return text;
}

// A device without a fault gets an empty fault field, from FaultName.
std::string FaultListing(const std::vector<GeneratedDevice>& devices, const std::vector<uint16_t>& ports) {
    std::string text = korvo::CsvLine({"name", "type", "address", "port", "sn", "fault"});
    for (size_t i = 0; i < devices.size(); ++i) {
        const DeviceConfig& c = devices[i].config;
        text += korvo::CsvLine({c.name, c.type, c.address, std::to_string(ports.at(i)), devices[i].batchSn,
                        FaultName(devices[i].fault)});
    }
    return text;
}

}  // namespace devsim
