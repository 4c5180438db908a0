// The window's listener and operator for its station: every call of the
// station, made on the engine's threads, is handed over to the window's
// thread as a queued call; a question is asked there while the job's thread
// waits for the answer. Once released (the window is closing), no question
// is asked any more and every open one is answered No.
#pragma once

#include <QImage>
#include <QMetaObject>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <korvo/window/KorvoDlg.h>

class CKorvoDlg::StationBridge : public korvo::station::Listener,
                                 public korvo::station::Operator,
                                 public korvo::station::LabelListener {
public:
    explicit StationBridge(CKorvoDlg* window) : m_window(window) {}

    void OnOutcome(const korvo::station::Outcome& outcome) override {
        Queue([outcome](CKorvoDlg* w) { w->OnJobOutcome(outcome); });
    }
    // Steps come faster than a window paints them, and most jobs end before
    // the window shows any (see ForwardNews): until then the latest step is
    // only kept here, so that a fast job does not wake the window's thread at
    // each step. Once forwarded, only the latest one waiting is shown.
    void OnJobNews(const korvo::station::JobNews& news) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_latestNews = news;
            if (!m_forwarding || m_newsQueued) return;
            m_newsQueued = true;
        }
        Queue([this](CKorvoDlg* w) {
            std::optional<korvo::station::JobNews> latest;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                latest.swap(m_latestNews);
                m_newsQueued = false;
            }
            if (latest) w->OnJobNews(*latest);
        });
    }
    // The station heard its shared range from the server (a ledger's thread).
    void OnSharedRangeKnown() {
        Queue([](CKorvoDlg* w) {
            if (!w->m_bDestroyed) w->ShowSharedRange();
        });
    }
    void OnCalibration(korvo::station::CalibrationNews news) override {
        Queue([news](CKorvoDlg* w) { w->OnCalibrationNews(news); });
    }
    void OnPreviewFrame(const korvo::station::PreviewFrame& frame) override {
        // The pixels live only for this call: copy them before the hand-over.
        const QImage image =
            QImage(frame.pixels, frame.width, frame.height, frame.stride, QImage::Format_RGB32).copy();
        Queue([image](CKorvoDlg* w) { w->ShowPreviewFrame(image); });
    }

    void OnLabelNews(const korvo::station::LabelNews& news) override {
        Queue([news](CKorvoDlg* w) { w->OnLabelNews(news); });
    }

    bool ConfirmSnOnOtherDevice(const korvo::station::SnQuestion& question) override {
        return Ask([question](CKorvoDlg* w) { return w->AskSnOnOtherDevice(question); });
    }
    bool ReplaceHeldMac(const korvo::station::ReworkQuestion& question) override {
        return Ask([question](CKorvoDlg* w) { return w->AskReplaceHeldMac(question); });
    }

    // From now on the job's steps are kept, not handed over (call before
    // the job starts, and when it ends).
    void HoldNews() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_forwarding = false;
        m_latestNews.reset();
    }
    // From now on every step is handed over; returns the latest one kept.
    std::optional<korvo::station::JobNews> ForwardNews() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_forwarding = true;
        std::optional<korvo::station::JobNews> latest;
        latest.swap(m_latestNews);
        return latest;
    }

    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    // Runs `action` on the window's thread, after everything queued before it.
    template <class Action>
    void Queue(Action action) {
        CKorvoDlg* window = m_window;
        // Called from the engine's threads, which must not see an exception:
        // out of memory, the news is lost.
        try {
            QMetaObject::invokeMethod(
                window, [window, action = std::move(action)] { action(window); }, Qt::QueuedConnection);
        } catch (...) {
        }
    }

    bool Ask(std::function<bool(CKorvoDlg*)> ask) {
        auto answer = std::make_shared<std::optional<bool>>();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_released) return false;
        }
        Queue([this, answer, ask = std::move(ask)](CKorvoDlg* w) {
            const bool yes = !w->m_bDestroyed && ask(w);
            std::lock_guard<std::mutex> lock(m_mutex);
            *answer = yes;
            m_changed.notify_all();
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return answer->has_value() || m_released; });
        return answer->value_or(false);
    }

    CKorvoDlg* m_window;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    // Guarded by m_mutex: the latest step not yet shown, whether steps are
    // handed over, and whether a hand-over is queued.
    std::optional<korvo::station::JobNews> m_latestNews;
    bool m_forwarding = false;
    bool m_newsQueued = false;
};
