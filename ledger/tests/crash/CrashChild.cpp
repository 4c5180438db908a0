// The child of the crash test: presses Set for one NVR after another, as the
// window would, with the ledger beside Account.ini, and kills itself with
// SIGKILL where the environment says.
//
//   ledger_crash_child SETTINGS FIRST PRESSES ADDRESS:PORT...
//
// Press i goes to device (FIRST + i) modulo their number. Environment:
//   KORVO_CRASH_AT=point    the point to die at (see CrashingMacSource, the
//   KORVO_CRASH_HIT=n       ledger's fault hook, and presses-done after the
//                           last press), on its n-th reach (default 1)
//   KORVO_CRASH_AFTER_US=n  or die n microseconds after the start
//   KORVO_NO_LEDGER=1       Account.ini alone, as before there was a ledger
//   KORVO_SHARED_CONNECTION=libpq string, KORVO_SHARED_RANGE=name,
//   KORVO_STATION=name      draw from a shared range through a lease
// Exit: 0 all presses ran, 3 no MAC could be taken, 4 the range ran out,
// 5 a press got no outcome, 2 wrong usage.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <korvo/core/AccountSettings.h>
#include <korvo/core/Ipv4.h>
#include <korvo/core/MacSource.h>
#include <korvo/core/SettingsPath.h>
#include <korvo/ledger/LedgerMacSource.h>
#include <korvo/ledger/SharedLedger.h>
#include <korvo/ledger/SqliteLedger.h>
#include <korvo/provision/OutcomeWaiter.h>
#include <korvo/provision/ProvisionEngine.h>

namespace {

using namespace korvo;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Dies at the point named in the environment, on its n-th reach.
class Fault {
public:
    Fault() : m_point(Env("KORVO_CRASH_AT")), m_hit(Env("KORVO_CRASH_HIT").empty() ? 1 : std::atoi(Env("KORVO_CRASH_HIT").c_str())) {}
    void Reach(std::string_view point) {
        if (point == m_point && ++m_reached == m_hit) raise(SIGKILL);
    }

private:
    std::string m_point;
    int m_hit;
    int m_reached = 0;
};

Fault g_fault;

// Passes every call on, reaching `<prefix>take-returned`, `<prefix>keep-begin`
// and so on around it.
class CrashingMacSource : public MacSource {
public:
    CrashingMacSource(MacSource& inner, std::string prefix) : m_inner(inner), m_prefix(std::move(prefix)) {}
    MacTake Take(const MacRange& range, const DeviceIdentity& device) override {
        MacTake take = m_inner.Take(range, device);
        Reach("take-returned");
        return take;
    }
    KeepResult Keep(const MacTake& take, const KeepRequest& request) override {
        Reach("keep-begin");
        KeepResult result = m_inner.Keep(take, request);
        Reach("keep-end");
        return result;
    }
    void GiveBack(const MacTake& take, const std::string& message, bool verified) override {
        Reach("giveback-begin");
        m_inner.GiveBack(take, message, verified);
        Reach("giveback-end");
    }

private:
    void Reach(const std::string& point) { g_fault.Reach(m_prefix + point); }
    MacSource& m_inner;
    std::string m_prefix;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: ledger_crash_child SETTINGS FIRST PRESSES ADDRESS:PORT...\n");
        return 2;
    }
    if (const std::string after = Env("KORVO_CRASH_AFTER_US"); !after.empty()) {
        std::thread([delay = std::chrono::microseconds(std::atol(after.c_str()))] {
            std::this_thread::sleep_for(delay);
            raise(SIGKILL);
        }).detach();
    }
    const std::string settingsPath = argv[1];
    const int first = std::atoi(argv[2]);
    const int presses = std::atoi(argv[3]);
    std::vector<std::pair<uint32_t, std::string>> devices;
    for (int i = 4; i < argc; ++i) {
        const std::string text = argv[i];
        const size_t colon = text.find(':');
        devices.emplace_back(ParseIpv4(text.substr(0, colon)), text.substr(colon + 1));
    }
    SetSettingsPathOverride(settingsPath);

    const bool noLedger = Env("KORVO_NO_LEDGER") == "1";
    // Set up as the window sets it up, with the ledger or (before it) without.
    IniMacSource ini(noLedger ? ProfileSync::kDurable : ProfileSync::kContentsOnly);
    CrashingMacSource settingsSide(ini, "settings-");
    ledger::LedgerMacSource ledgerSource(
        [&]() -> ledger::LedgerResult<std::unique_ptr<ledger::LedgerStore>> {
            ledger::LedgerOptions options;
            options.faultHook = [](std::string_view point) { g_fault.Reach(point); };
            options.station = Env("KORVO_STATION");
            if (Env("KORVO_SHARED_CONNECTION").empty()) {
                return ledger::OpenSqliteLedger(ledger::LedgerPathBeside(settingsPath), options);
            }
            ledger::SharedLedgerOptions shared;
            shared.path = ledger::LedgerPathBeside(settingsPath);
            shared.local = options;
            shared.remote.connection = Env("KORVO_SHARED_CONNECTION");
            shared.remote.range = Env("KORVO_SHARED_RANGE");
            return ledger::OpenSharedLedger(shared);
        },
        settingsSide);
    // The window opens the ledger as it starts: a shared one sends then what
    // an earlier run left unsent, presses or not.
    if (!noLedger) (void)ledgerSource.Open();
    CrashingMacSource source(noLedger ? static_cast<MacSource&>(ini) : ledgerSource, "");
    provision::OutcomeWaiter waiter;
    provision::ProvisionEngine engine(source, waiter);

    for (int i = 0; i < presses; ++i) {
        const auto& [address, port] = devices[static_cast<size_t>(first + i) % devices.size()];
        const AccountSettings settings = LoadAccountSettings(settingsPath);
        provision::Job job;
        job.deviceType = korvo::DeviceType::kNvr;
        job.deviceIp = address;
        job.port = std::u16string(port.begin(), port.end());
        job.user = u"admin";
        job.password = u"123456";
        job.setMac = true;
        job.range = MacRange{settings.macBegin, settings.macEnd, settings.macCount};
        if (!engine.Start(job)) return 5;
        const std::optional<provision::Outcome> outcome = waiter.Next();
        if (!outcome) return 5;
        if (outcome->end == provision::JobEnd::kMacUnavailable) {
            std::fprintf(stderr, "%s\n", outcome->error.c_str());
            return 3;
        }
        if (outcome->end == provision::JobEnd::kRangeExhausted) return 4;
    }
    g_fault.Reach("presses-done");
    engine.Close();
    return 0;
}
