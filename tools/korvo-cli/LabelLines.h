// What korvo-cli tells of the labels a station prints: every label that did
// not print as it should, as it happens, and at the end of a run what still
// waits for the printer (it prints at the next run with the printer back).
#pragma once

#include <chrono>
#include <mutex>
#include <ostream>

#include <korvo/station/Station.h>

namespace korvo::cli {

class LabelLines : public station::LabelListener {
public:
    explicit LabelLines(std::ostream& err) : m_err(err) {}

    void OnLabelNews(const station::LabelNews& news) override {
        std::lock_guard lock(m_mutex);
        m_notReady = news.kind == station::LabelNews::Kind::kWaiting;
        if (news.kind == station::LabelNews::Kind::kPrinted) return;
        m_err << "korvo-cli: " << news.text << '\n';
    }

    // Waits a little for the labels still queued (not at all when the
    // printer last said it is not ready); false, having said so, when some
    // still wait.
    bool Finish(station::Station& station, std::chrono::milliseconds wait = std::chrono::seconds(15)) {
        if (!station.LabelPrinterSet()) return true;
        bool notReady;
        {
            std::lock_guard lock(m_mutex);
            notReady = m_notReady;
        }
        if (station.WaitForLabels(notReady ? std::chrono::milliseconds(0) : wait)) return true;
        std::lock_guard lock(m_mutex);
        m_err << "korvo-cli: labels wait in the label queue until the printer is back; they print at the next run\n";
        return false;
    }

private:
    std::mutex m_mutex;
    std::ostream& m_err;
    bool m_notReady = false;  // guarded by m_mutex: the printer's last word was "not ready"
};

}  // namespace korvo::cli
