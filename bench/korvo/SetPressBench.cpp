// How long an operator waits after pressing Set on an NVR with Set MAC and
// Set SN ticked: from the click on the real window to the shown result line,
// against an emulated recorder on loopback that keeps its connections open.
//
// The peer is the same four requests (status page, MAC, port and SN
// commands) sent straight through the HTTP client, without the window: the
// ratio shows what the window adds on top of the network work; the engine's
// own series (the same job without a window) shows what the engine adds. A
// last figure is the time a close takes while a request waits for a silent
// recorder.
//
//   bench_korvo_set [presses]      (default 200)
#include <QApplication>
#include <QPushButton>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <korvo/window/KorvoDlg.h>
#include "SetPressSupport.h"
#include <korvo/core/MacSource.h>
#include <korvo/devsim/nvr/NvrDevice.h>
#include <korvo/window/Resource.h>
#include <korvo/core/AccountSettings.h>
#include <korvo/core/Profile.h>
#include <korvo/core/SettingsPath.h>
#include <korvo/web/BasicCredentials.h>
#include <korvo/web/HttpRequest.h>
#include <korvo/web/HttpResult.h>

using setbench::Clock;
using setbench::MsSince;

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvo"));
    const int presses = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;

    devsim::DeviceConfig config;
    config.name = "bench-nvr";
    config.type = "NVR";
    config.mac = setbench::kFreshDeviceMac;
    devsim::NvrDevice device(config, [](const std::string&, const std::string&) {});
    std::string error;
    if (!device.Start(&error)) {
        std::fprintf(stderr, "cannot start the emulated NVR: %s\n", error.c_str());
        return 1;
    }

    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("station"));
    const setbench::AnswerYes answerYes;
    const std::string settings = dir.filePath("Account.ini").toStdString();
    korvo::SetSettingsPathOverride(settings);
    korvo::WriteProfileText(settings, "MAC", "LOCK", "1");

    // Puts the device's MAC back, untimed, so that every press meets a new device.
    const std::string freshUrl = "http://127.0.0.1:" + std::to_string(device.Port()) +
                                 "/vb.htm?setuser=admin&mac=" + setbench::kFreshDeviceMac;
    const std::string freshCredentials = korvo::web::MakeBasicCredentials(u"admin", u"admin");
    int freshFailures = 0;
    const auto fresh = [&] {
        korvo::web::CHttpRequest request(korvo::DeviceHttpTimeouts());
        const korvo::web::HttpResult done = korvo::web::Get(request, freshUrl, freshCredentials);
        if (!done.Ok() || done.Response().m_strHeader.find("200 OK") == std::string::npos) ++freshFailures;
    };

    CKorvoDlg dlg;
    dlg.show();
    setbench::FillForm(dlg, 2, device.Port());
    int failures = 0;
    // The window and the station (the same job, no window), press by press.
    const setbench::PressSeries series = setbench::WindowAndStationSeries(
        dlg, 2, device.Port(), presses, dir.filePath("station/Account.ini").toStdString(), failures, fresh);
    const std::vector<double> engine = setbench::EngineSeries(2, device.Port(), presses, failures);

    // The peer: the same four requests without the window.
    const std::string base = "http://127.0.0.1:" + std::to_string(device.Port());
    const std::string credentials = korvo::web::MakeBasicCredentials(u"admin", u"admin");
    const std::string urls[] = {
        base + "/ini.htm",
        base + "/vb.htm?setuser=admin&netip=127.0.0.1&netmask=255.255.255.0&gateway=192.168.1.1&dns1=8.8.8.8"
               "&dns2=0.0.0.0&mac=00:11:22:33:00:00&dhcpenable=0",
        base + "/vb.htm?setuser=admin&rtspserverport=554&tcpport=8000&httpport=" + std::to_string(device.Port()) +
            "&multicast=239.255.42.42",
        base + "/vb.htm?setlongsesn=SN-BENCH",
    };
    std::vector<double> peer;
    for (int i = 0; i < presses; ++i) {
        const auto start = Clock::now();
        for (const std::string& url : urls) {
            korvo::web::CHttpRequest request(korvo::DeviceHttpTimeouts());
            std::string requestText, header, body;
            if (!korvo::web::HttpGet(request, url, credentials, requestText, header, body) ||
                header.find("200 OK") == std::string::npos) {
                ++failures;
            }
        }
        peer.push_back(MsSince(start));
    }
    // The peer once more with the durable store of the next begin MAC that
    // every successful press makes (a flushed replacement of the file).
    std::vector<double> peerStore;
    korvo::MacAddress mac;
    for (int i = 0; i < presses; ++i) {
        const auto start = Clock::now();
        for (const std::string& url : urls) {
            korvo::web::CHttpRequest request(korvo::DeviceHttpTimeouts());
            std::string requestText, header, body;
            if (!korvo::web::HttpGet(request, url, credentials, requestText, header, body)) ++failures;
        }
        korvo::AdvanceMac(mac);
        if (!korvo::StoreBeginMac(settings, mac)) ++failures;
        peerStore.push_back(MsSince(start));
    }
    dlg.hide();

    // Closing the window while a request waits for a silent recorder: the
    // request is cut off instead of running to its deadline (two waits of 15 s).
    std::vector<double> closes;
    {
        devsim::DeviceConfig silentConfig;
        silentConfig.name = "bench-silent-nvr";
        silentConfig.type = "NVR";
        silentConfig.behaviour = {{"silent", "1"}};
        devsim::NvrDevice silent(silentConfig, [](const std::string&, const std::string&) {});
        if (!silent.Start(&error)) ++failures;
        for (int i = 0; i < 10 && silent.Port() != 0; ++i) {
            CKorvoDlg closing;
            closing.show();
            setbench::FillForm(closing, 2, silent.Port());
            QTest::mouseClick(closing.GetDlgItemAs<QPushButton>(IDC_BUTTON_SET), Qt::LeftButton);
            QDeadlineTimer asked(5000);
            while (silent.RequestLog().size() <= static_cast<size_t>(i) && !asked.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            const auto start = Clock::now();
            closing.reject();
            closes.push_back(MsSince(start));
        }
        silent.Stop();
    }
    device.Stop();
    korvo::SetSettingsPathOverride({});

    std::printf("Press of Set to result line, NVR on loopback, Set MAC + Set SN, %d presses each\n", presses);
    setbench::PrintFigures(series.window, series.station, engine, "peer: 4 requests, no window", peer, "peer + storing the begin MAC",
                           peerStore);
    if (!closes.empty()) {
        const setbench::Figures c = setbench::Summarise(closes);
        std::printf("close during a request to a silent NVR: median %.2f ms, max %.2f ms over %zu closes "
                    "(goal: under 200 ms; the request's own deadline is 30000 ms)\n",
                    c.median, c.max, closes.size());
    }
    failures += freshFailures;
    if (failures) std::printf("FAILED presses or requests: %d\n", failures);
    return failures ? 1 : 0;
}
