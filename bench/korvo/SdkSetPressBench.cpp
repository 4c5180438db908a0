// How long an operator waits after pressing Set on an "IPC" with Set MAC and
// Set SN ticked: from the click on the real window to the shown result line,
// against an emulated camera on loopback. The login is asynchronous, so the
// clock runs until the window's thread has handled the login event and shown
// the outcome.
//
// The peer is the same SDK exchange made straight through TQDevLink, without
// the window: login (waiting for its event), read both records, write MAC and
// SN, log out. The ratio shows what the window adds on top of it; the engine's
// own series (the same job without a window) shows what the engine adds.
//
//   bench_korvo_sdkset [presses]      (default 200)
#include <QApplication>
#include <QPushButton>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <korvo/devsim/Device.h>
#include <korvo/devsim/sdk/SdkDevice.h>
#include <korvo/window/KorvoDlg.h>
#include "SetPressSupport.h"
#include <korvo/window/Resource.h>
#include <korvo/core/AccountSettings.h>
#include <korvo/core/Profile.h>
#include <korvo/core/SettingsPath.h>
#include <korvo/core/MacSource.h>
#include <korvo/sdk/DeviceCalls.h>
#include <korvo/sdk/SdkRecords.h>

namespace {

using setbench::Clock;
using setbench::MsSince;

// The peer's login event, waited for on a condition variable.
struct LoginWait : korvo::sdk::LoginEventSink {
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t event = 0;

    void OnLoginEvent(korvo::sdk::Handle, uint32_t code, void*) override {
        std::lock_guard<std::mutex> lock(mutex);
        event = code;
        changed.notify_all();
    }
    bool WaitOk() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [this] { return event != 0; });
        const bool ok = event == korvo::sdk::kEventLoginOk;
        event = 0;
        return ok;
    }
};

// One SDK provisioning without the window; returns whether both writes were taken.
bool PeerExchange(const korvo::sdk::LoginValues& values, LoginWait& wait, korvo::MacAddress& mac) {
    const korvo::sdk::Handle login = korvo::sdk::StartLogin(values, &wait);
    bool ok = wait.WaitOk();
    korvo::sdk::ProvisioningRecords records = korvo::sdk::ReadRecordsWithNewValues(login, mac, "SN-BENCH");
    ok = korvo::sdk::WriteNetParam(login, records.net) && ok;
    ok = korvo::sdk::WriteP2P(login, records.p2p) && ok;
    korvo::sdk::EndLogin(login);
    korvo::AdvanceMac(mac);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvo"));
    const int presses = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    korvo::sdk::StartLibrary();

    devsim::DeviceConfig config;
    config.name = "bench-ipc";
    config.type = "IPC";
    config.mac = setbench::kFreshDeviceMac;
    auto device = devsim::MakeSdkDevice(config, nullptr);
    std::string error;
    if (!device->Start(&error)) {
        std::fprintf(stderr, "cannot start the emulated IPC: %s\n", error.c_str());
        return 1;
    }

    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("station"));
    const setbench::AnswerYes answerYes;
    const std::string settings = dir.filePath("Account.ini").toStdString();
    korvo::SetSettingsPathOverride(settings);
    korvo::WriteProfileText(settings, "MAC", "LOCK", "1");
    korvo::WriteProfileText(settings, "MAC", "MACNUM", "100000");

    korvo::sdk::LoginValues values;
    values.deviceIp = 0x7F000001u;
    values.port = std::to_string(device->Port());
    values.user = "admin";
    values.password = "admin";
    LoginWait wait;
    // Puts the device's MAC back, untimed, so that every press meets a new device.
    int failures = 0;
    const auto fresh = [&] {
        const korvo::sdk::Handle login = korvo::sdk::StartLogin(values, &wait);
        const bool in = wait.WaitOk();
        const korvo::sdk::ProvisioningRecords records = korvo::sdk::ReadRecordsWithNewValues(
            login, *korvo::ParseMacText(setbench::kFreshDeviceMac), "SN-BENCH");
        if (!in || !korvo::sdk::WriteNetParam(login, records.net)) ++failures;
        korvo::sdk::EndLogin(login);
    };
    setbench::PressSeries series;
    {
        CKorvoDlg dlg;
        dlg.show();
        setbench::FillForm(dlg, 0, device->Port());
        // The window and the station (the same job, no window), press by press.
        series = setbench::WindowAndStationSeries(dlg, 0, device->Port(), presses,
                                                  dir.filePath("station/Account.ini").toStdString(), failures, fresh);
        dlg.hide();
    }
    const std::vector<double> engine = setbench::EngineSeries(0, device->Port(), presses, failures);

    // The peer: the same exchange without the window.
    korvo::MacAddress mac{{0, 17, 34, 40, 0, 0}};
    std::vector<double> peer;
    for (int i = 0; i < presses; ++i) {
        const auto start = Clock::now();
        if (!PeerExchange(values, wait, mac)) ++failures;
        peer.push_back(MsSince(start));
    }
    // The peer once more with the durable store of the next begin MAC and the
    // count that every successful MAC write makes.
    std::vector<double> peerStore;
    for (int i = 0; i < presses; ++i) {
        const auto start = Clock::now();
        if (!PeerExchange(values, wait, mac)) ++failures;
        if (!korvo::StoreBeginMacAndCount(settings, mac, "100")) ++failures;
        peerStore.push_back(MsSince(start));
    }
    device->Stop();
    korvo::SetSettingsPathOverride({});
    korvo::sdk::EndLibrary();

    std::printf("Press of Set to result line, IPC over TQDevLink on loopback, Set MAC + Set SN, %d presses each\n",
                presses);
    setbench::PrintFigures(series.window, series.station, engine, "peer: SDK exchange, no window", peer, "peer + storing MAC and count",
                           peerStore);
    if (failures) std::printf("FAILED presses or exchanges: %d\n", failures);
    return failures ? 1 : 0;
}
