// What the two press-of-Set benchmarks share: the form they fill in, the
// figures they take of each series and the table they print.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "../BenchFigures.h"
#include <korvo/window/KorvoDlg.h>
#include <korvo/window/Resource.h>
#include <korvo/dialogkit/Ipv4AddressEdit.h>
#include <korvo/core/MacSource.h>
#include <korvo/provision/ProvisionEngine.h>
#include <korvo/station/Station.h>
#include <korvo/dialogkit/MessageBox.h>

namespace setbench {

using benchfigures::Clock;
using benchfigures::Figures;
using benchfigures::MsSince;
using benchfigures::Summarise;

// A device on 127.0.0.1:`port` with admin / admin, Set MAC and Set SN ticked,
// and a range of far more addresses than any run presses Set.
inline void FillForm(CKorvoDlg& dlg, int deviceType, uint16_t port) {
    dlg.m_comboDeviceType->setCurrentIndex(deviceType);
    dlg.GetDlgItemAs<dlgkit::Ipv4AddressEdit>(IDC_IPADDRESS)->SetAddress(0x7F000001u);
    dlg.GetDlgItemAs<QLineEdit>(IDC_EDIT_PORT)->setText(QString::number(port));
    dlg.GetDlgItemAs<QLineEdit>(IDC_EDIT_USER)->setText("admin");
    dlg.GetDlgItemAs<QLineEdit>(IDC_EDIT_PASSWORD)->setText("admin");
    dlg.GetDlgItemAs<QLineEdit>(IDC_EDIT_SN)->setText("SN-BENCH");
    dlg.GetDlgItemAs<QCheckBox>(IDC_CHECK_SET_MAC)->setChecked(true);
    dlg.GetDlgItemAs<QCheckBox>(IDC_CHECK_SET_SN)->setChecked(true);
    const int end[6] = {0, 17, 34, 52, 0, 0};
    for (int i = 0; i < 6; ++i) {
        dlg.GetDlgItemAs<QLineEdit>(kBeginMacIds[i])->setText(QString::number(i < 4 ? end[i] - (i == 3) : 0));
        dlg.GetDlgItemAs<QLineEdit>(kEndMacIds[i])->setText(QString::number(end[i]));
    }
}

// When the result line was first shown after the last Reset: the end of the
// window's paint that drew it and handed it to the screen, not the moment its
// text was set (the paint follows later) nor that of its own paint (the
// screen gets everything a paint drew at its end).
class ResultShown : public QObject {
public:
    ResultShown(QWidget* window, QWidget* result) : m_window(window), m_result(result) {
        window->installEventFilter(this);
        result->installEventFilter(this);
    }
    void Reset() { m_shownAt.reset(); }
    const std::optional<Clock::time_point>& ShownAt() const { return m_shownAt; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_result && event->type() == QEvent::Paint) m_resultPainted = true;
        if (watched != m_window || event->type() != QEvent::UpdateRequest || m_shownAt) return false;
        // The window's paint, handed on here so that its end can be taken.
        m_resultPainted = false;
        static_cast<QObject*>(m_window)->event(event);
        if (m_resultPainted) m_shownAt = Clock::now();
        return true;
    }

private:
    QWidget* m_window;
    QWidget* m_result;
    bool m_resultPainted = false;
    std::optional<Clock::time_point> m_shownAt;
};

// Waits, handling the window's events, until the press's job has shown its
// outcome and, when the outcome shows the result line, until that line is
// on the screen (at most 5 s); returns when that happened. Sleeps while
// nothing happens: a loop that spins would take a core from the engine and
// the device it measures.
inline Clock::time_point WaitForOutcome(const CKorvoDlg& dlg, const QWidget& result, const ResultShown& shown) {
    QDeadlineTimer deadline(5000);
    QTimer wake;  // bounds each sleep, so that the deadline is seen
    wake.start(50);
    while ((dlg.IsRunning() || (!result.isHidden() && !shown.ShownAt())) && !deadline.hasExpired()) {
        // Woken by the outcome that the engine queues from its thread.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return shown.ShownAt().value_or(Clock::now());
}

// The operator's pause before the next device: the window's event loop runs
// and paints whatever it left for after the result line. Without it the next
// press would paint this press's leftovers before its job starts, which no
// operator, who plugs a device in between, ever waits for twice.
inline void LetWindowSettle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Keeps the outcome of the one job a runner has started, for it to wait on.
class OneOutcome : public korvo::provision::EngineListener {
public:
    void OnOutcome(const korvo::provision::Outcome& outcome) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcome = outcome;
        m_done = true;
        m_changed.notify_all();
    }

protected:
    // Starts a job with `start` (true when it started) and returns its
    // outcome; end kCancelled when none came within 5 s.
    template <class Start>
    korvo::provision::Outcome RunOne(Start start) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done = false;
        lock.unlock();
        korvo::provision::Outcome outcome;
        outcome.end = korvo::provision::JobEnd::kCancelled;
        if (!start()) return outcome;
        lock.lock();
        if (m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_done; })) outcome = m_outcome;
        return outcome;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    korvo::provision::Outcome m_outcome;
};

// The engine without a window: runs one job and waits for its outcome.
class EngineRun : public OneOutcome {
public:
    explicit EngineRun(korvo::MacSource& macs) : m_engine(macs, *this) {}
    korvo::provision::Outcome Run(const korvo::provision::Job& job) {
        return RunOne([&] { return m_engine.Start(job) != 0; });
    }

private:
    korvo::provision::ProvisionEngine m_engine;  // last: closed before the rest goes
};

// The station without a window, set up as the window sets it up (the
// ledger beside its own settings file), answering Yes to every question as
// the window does in these benchmarks (AnswerYes): each press gives the
// device, which holds the MAC of the press before, a new one.
class StationRun : public OneOutcome, public korvo::station::Operator {
public:
    explicit StationRun(const std::string& settingsPath) : m_station(settingsPath, *this, *this) {}
    korvo::provision::Outcome Run(const korvo::provision::Job& job) {
        return RunOne([&] { return m_station.Run(job) != 0; });
    }
    bool ConfirmSnOnOtherDevice(const korvo::provision::SnQuestion&) override { return true; }
    bool ReplaceHeldMac(const korvo::provision::ReworkQuestion&) override { return true; }

private:
    korvo::station::Station m_station;  // last: closed before the rest goes
};

// While it lives, the window's questions are answered Yes without a box.
class AnswerYes {
public:
    AnswerYes() { m_previous = dlgkit::SetQuestionPresenter([](QWidget*, const QString&) { return true; }); }
    ~AnswerYes() { dlgkit::SetQuestionPresenter(m_previous); }

private:
    dlgkit::QuestionPresenter m_previous;
};

// Whether the job wrote both the MAC and the SN, as every benchmark job must.
inline bool BothWritten(const korvo::provision::Outcome& outcome) {
    return outcome.mac == korvo::provision::Step::kSucceeded && outcome.sn == korvo::provision::Step::kSucceeded;
}

// The job the form of FillForm makes, for the engine without a window.
inline korvo::provision::Job BenchJob(int deviceType, uint16_t port, const korvo::MacAddress& begin) {
    korvo::provision::Job job;
    job.deviceType = korvo::DeviceTypeFromIndex(deviceType);
    job.deviceIp = 0x7F000001u;
    const std::string portText = std::to_string(port);
    job.port.assign(portText.begin(), portText.end());
    job.user = u"admin";
    job.password = u"admin";
    job.sn = u"SN-BENCH";
    job.setMac = true;
    job.setSn = true;
    job.range = {begin, {0, 17, 34, 52, 0, 0}, "100000"};
    return job;
}

// `presses` jobs of FillForm's kind through `run` (an EngineRun or a
// StationRun), each timed from the start to the outcome; a job whose MAC or
// SN was not taken counts in `failures`.
template <class Runner>
std::vector<double> JobSeries(Runner& run, int deviceType, uint16_t port, int presses, korvo::MacAddress begin,
                              int& failures) {
    std::vector<double> series;
    for (int i = 0; i < presses; ++i) {
        const auto start = Clock::now();
        const korvo::provision::Outcome outcome = run.Run(BenchJob(deviceType, port, begin));
        series.push_back(MsSince(start));
        if (!BothWritten(outcome)) ++failures;
        begin = outcome.kept.nextBegin;
    }
    return series;
}

// The engine alone, over Account.ini without a ledger.
inline std::vector<double> EngineSeries(int deviceType, uint16_t port, int presses, int& failures) {
    korvo::IniMacSource macs;
    EngineRun run(macs);
    return JobSeries(run, deviceType, port, presses, {{0, 17, 34, 45, 0, 0}}, failures);
}

// The MAC the emulated device holds before each press, as a device new to
// the line would: no MAC of the range, so no rework question. Each press of
// the window and of the station is then a first press, as on a line.
inline constexpr char kFreshDeviceMac[] = "02:00:00:00:00:01";

struct PressSeries {
    std::vector<double> window;   // click on Set to the result line on the screen
    std::vector<double> station;  // the same job handed to a station, to its outcome
};

// `presses` clicks on the Set of `dlg` (filled in by FillForm) and as many
// jobs of a station of its own (settings file `stationSettings`, the ledger
// beside it), in turn: whatever else the machine does meanwhile, and the
// ledgers' growth, weigh on both series alike. `fresh` runs, untimed, after
// each press and each job (see kFreshDeviceMac). A press without "Setting
// Success" on the screen, or a job whose MAC or SN was not taken, counts in
// `failures`.
inline PressSeries WindowAndStationSeries(CKorvoDlg& dlg, int deviceType, uint16_t port, int presses,
                                          const std::string& stationSettings, int& failures,
                                          const std::function<void()>& fresh) {
    QWidget* result = dlg.GetDlgItem(IDC_STATIC_RESULT);
    ResultShown resultShown(&dlg, result);
    auto* set = dlg.GetDlgItemAs<QPushButton>(IDC_BUTTON_SET);
    StationRun station(stationSettings);
    korvo::MacAddress begin{{0, 17, 34, 47, 0, 0}};
    PressSeries series;
    for (int i = 0; i < presses; ++i) {
        LetWindowSettle();
        auto start = Clock::now();
        QTest::mouseClick(set, Qt::LeftButton);  // hides the line, starts the job
        resultShown.Reset();  // the line's next paint shows the outcome
        const Clock::time_point shownAt = WaitForOutcome(dlg, *result, resultShown);
        series.window.push_back(std::chrono::duration<double, std::milli>(shownAt - start).count());
        if (result->isHidden() || !resultShown.ShownAt() ||
            dlg.GetDlgItemText(IDC_STATIC_RESULT) != QStringLiteral("Setting Success")) {
            ++failures;
        }
        fresh();

        start = Clock::now();
        const korvo::provision::Outcome outcome = station.Run(BenchJob(deviceType, port, begin));
        series.station.push_back(MsSince(start));
        if (!BothWritten(outcome)) ++failures;
        begin = outcome.kept.nextBegin;
        fresh();
    }
    return series;
}

// The window's, the station's and the engine's series beside the peer's,
// with and without the store that every successful press makes, and the
// 50 ms goal.
inline void PrintFigures(const std::vector<double>& window, const std::vector<double>& station,
                         const std::vector<double>& engine, const char* peerLabel, const std::vector<double>& peer,
                         const char* storeLabel, const std::vector<double>& peerStore) {
    const Figures w = Summarise(window), st = Summarise(station), e = Summarise(engine), p = Summarise(peer),
                  ps = Summarise(peerStore);
    const auto row = [](const char* label, const Figures& f) {
        std::printf("%-36s %10.2f %10.2f %10.2f\n", label, f.median, f.p90, f.max);
    };
    const auto ratio = [](const char* label, const Figures& a, const Figures& b) {
        std::printf("%-36s %10.2f %10.2f %10.2f\n", label, a.median / b.median, a.p90 / b.p90, a.max / b.max);
    };
    std::printf("%-36s %10s %10s %10s\n", "", "median ms", "p90 ms", "max ms");
    row("window (click to result line)", w);
    row("station (job to outcome, ledger)", st);
    row("engine (job to outcome, no ledger)", e);
    row(peerLabel, p);
    row(storeLabel, ps);
    ratio("ratio window / peer", w, p);
    ratio("ratio window / (peer + store)", w, ps);
    ratio("ratio engine / (peer + store)", e, ps);
    ratio("ratio window / station (goal <= 1.2)", w, st);
    ratio("ratio station / engine (the ledger)", st, e);
    ratio("ratio window / engine", w, e);
    std::printf("goal: under 50 ms per press; median is %s (%.1f%% of the goal), p90 %.1f%% of the goal\n",
                w.median < 50.0 ? "under it" : "OVER it", 100.0 * w.median / 50.0, 100.0 * w.p90 / 50.0);
}

}  // namespace setbench
