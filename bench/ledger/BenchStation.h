// One station of a press benchmark: its own folder with Account.ini (and
// its ledger, when it has one) and its own engine, pressing Set (Set MAC +
// Set SN) against a device on loopback, as the window hands its jobs over.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../BenchFigures.h"
#include <korvo/core/AccountSettings.h>
#include <korvo/core/MacSource.h>
#include <korvo/core/Profile.h>
#include <korvo/core/SettingsPath.h>
#include <korvo/ledger/LedgerMacSource.h>
#include <korvo/provision/OutcomeWaiter.h>
#include <korvo/provision/ProvisionEngine.h>

namespace benchstation {

using namespace korvo;
using benchfigures::Clock;
using benchfigures::MsSince;

class BenchStation {
public:
    // `open` opens the station's ledger from its Account.ini's path; none:
    // Account.ini alone, as before there was a ledger.
    using Opener = std::function<ledger::LedgerResult<std::unique_ptr<ledger::LedgerStore>>(const std::string&)>;
    BenchStation(const std::filesystem::path& folder, Opener open)
        : m_settings((folder / "Account.ini").string()),
          m_ini(open ? ProfileSync::kContentsOnly : ProfileSync::kDurable) {
        std::filesystem::create_directories(folder);
        WriteProfileText(m_settings, "MAC", "LOCK", "1");
        if (open) {
            m_ledger = std::make_unique<ledger::LedgerMacSource>(
                [open, settings = m_settings] { return open(settings); }, m_ini);
        }
        m_engine = m_ledger ? std::make_unique<provision::ProvisionEngine>(
                                  provision::EngineStores{*m_ledger, m_ledger.get(), m_ledger.get()}, m_waiter)
                            : std::make_unique<provision::ProvisionEngine>(m_ini, m_waiter);
    }
    ~BenchStation() { m_engine->Close(); }

    // One press; its time in ms, or a negative value when it did not succeed.
    double Press(int deviceType, uint16_t port) {
        SetSettingsPathOverride(m_settings);  // the Account.ini source reads it at each use
        const AccountSettings settings = LoadAccountSettings(m_settings);
        provision::Job job;
        job.deviceType = korvo::DeviceTypeFromIndex(deviceType);
        job.deviceIp = 0x7F000001u;
        const std::string portText = std::to_string(port);
        job.port = std::u16string(portText.begin(), portText.end());
        job.user = u"admin";
        job.password = u"admin";
        // A new SN for each device, as on a production line.
        const std::string sn = "SN-BENCH-" + std::to_string(++m_presses);
        job.sn = std::u16string(sn.begin(), sn.end());
        job.setMac = true;
        job.setSn = true;
        job.range = MacRange{m_begin ? *m_begin : settings.macBegin, MacAddress{{0, 17, 34, 52, 0, 0}}, "1000000"};
        const auto start = Clock::now();
        if (!m_engine->Start(job)) return -1;
        const std::optional<provision::Outcome> outcome = m_waiter.Next();
        const double ms = MsSince(start);
        if (!outcome) return -1;
        if (outcome->mac != provision::Step::kSucceeded || outcome->sn != provision::Step::kSucceeded) {
            if (m_failuresShown++ < 3) {
                std::fprintf(stderr, "press failed (%s): MAC step %d, SN step %d, end %d: %s\n", m_settings.c_str(),
                             static_cast<int>(outcome->mac), static_cast<int>(outcome->sn),
                             static_cast<int>(outcome->end), outcome->error.c_str());
            }
            return -1;
        }
        m_begin = outcome->kept.nextBegin;
        return ms;
    }

private:
    std::string m_settings;
    IniMacSource m_ini;  // as the window sets it up, with or without the ledger
    std::unique_ptr<ledger::LedgerMacSource> m_ledger;
    provision::OutcomeWaiter m_waiter;
    std::unique_ptr<provision::ProvisionEngine> m_engine;
    std::optional<MacAddress> m_begin{MacAddress{{0, 17, 34, 51, 0, 0}}};
    int m_presses = 0;
    int m_failuresShown = 0;
};

// Presses of `a` and `b` in turn against the same device, so that both see
// the same machine; the times of the pairs where both succeeded.
struct PairedPresses {
    std::vector<double> a, b;
    int failures = 0;
};
inline PairedPresses PressInTurn(BenchStation& a, BenchStation& b, int deviceType, uint16_t port, int presses) {
    PairedPresses result;
    for (int i = 0; i < presses; ++i) {
        const double x = a.Press(deviceType, port);
        const double y = b.Press(deviceType, port);
        if (x < 0 || y < 0) {
            ++result.failures;
            continue;
        }
        result.a.push_back(x);
        result.b.push_back(y);
    }
    return result;
}

}  // namespace benchstation
