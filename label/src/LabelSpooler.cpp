#include <korvo/label/LabelSpooler.h>

namespace korvo::label {
namespace {

// Built field by field: GCC 12 takes a braced LabelNews for one that may read
// an uninitialised string.
LabelNews News(LabelNews::Kind kind, const QueuedLabel* label, PrinterStatus status, std::string text) {
    LabelNews news;
    news.kind = kind;
    if (label != nullptr) news.label = *label;
    news.status = std::move(status);
    news.text = std::move(text);
    return news;
}

}  // namespace

LabelSpooler::LabelSpooler(LabelQueue& queue, PrinterAddress printer, NewsSink news,
                           std::chrono::milliseconds retryEvery)
    : m_queue(queue), m_printer(std::move(printer)), m_news(std::move(news)), m_retryEvery(retryEvery),
      m_thread([this] { Run(); }) {}

LabelSpooler::~LabelSpooler() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

int64_t LabelSpooler::Submit(const std::string& mac, const std::string& sn, const std::string& zpl, bool copy) {
    const int64_t id = m_queue.Add(mac, sn, zpl, copy);
    if (id == 0) {
        Tell(News(LabelNews::Kind::kNotStored, nullptr, {}, "the label of " + mac + " could not be queued"));
        return 0;
    }
    Retry();
    return id;
}

void LabelSpooler::Retry() {
    {
        std::lock_guard lock(m_mutex);
        m_kicked = true;
        m_idle = false;
    }
    m_wake.notify_all();
}

bool LabelSpooler::WaitUntilNoneWaiting(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    return m_drained.wait_for(lock, wait, [this] { return m_idle && !m_kicked; });
}

void LabelSpooler::Tell(LabelNews news) {
    if (m_news) m_news(news);
}

void LabelSpooler::Run() {
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop) return;
            m_kicked = false;
        }
        bool paused = false;
        while (auto label = m_queue.NextWaiting()) {
            if (!SendOne(*label)) {
                paused = true;
                break;
            }
            std::lock_guard lock(m_mutex);
            if (m_stop) return;
        }
        std::unique_lock lock(m_mutex);
        if (!paused && !m_kicked) {
            m_idle = true;
            m_drained.notify_all();
        }
        const auto woken = [this] { return m_stop || m_kicked; };
        if (paused) m_wake.wait_for(lock, m_retryEvery, woken);
        else m_wake.wait(lock, woken);
    }
}

bool LabelSpooler::SendOne(const QueuedLabel& label) {
    const PrinterStatus status = AskStatus(m_printer);
    if (status.state != PrinterState::kReady) {
        if (status.state != m_lastTold) {
            m_lastTold = status.state;
            std::string text = "label printer: " + std::string(PrinterStateText(status.state));
            if (!status.detail.empty()) text += " (" + status.detail + ")";
            Tell(News(LabelNews::Kind::kWaiting, nullptr, status, text + "; labels wait"));
        }
        return false;
    }
    m_lastTold = PrinterState::kReady;
    // Noted before the first byte leaves: a cut from here on is found in doubt.
    if (!m_queue.MarkSending(label.id)) {
        Tell(News(LabelNews::Kind::kNotStored, &label, {}, "the label of " + label.mac + " could not be noted as sending"));
        return false;
    }
    const SendResult sent = SendLabel(m_printer, label.zpl);
    QueuedLabel done = label;
    switch (sent.outcome) {
        case SendOutcome::kPrinted:
            done.state = LabelState::kPrinted;
            if (!m_queue.MarkPrinted(label.id)) {
                Tell(News(LabelNews::Kind::kNotStored, &done, {},
                      "the label of " + label.mac + " was printed but could not be noted"));
                return false;
            }
            Tell(News(LabelNews::Kind::kPrinted, &done, {}, "label printed: " + label.mac + " " + label.sn));
            return true;
        case SendOutcome::kInDoubt:
            done.state = LabelState::kInDoubt;
            done.note = sent.detail;
            m_queue.MarkInDoubt(label.id, sent.detail);
            Tell(News(LabelNews::Kind::kInDoubt, &done, {},
                      "the label of " + label.mac + " may not have printed (" + sent.detail +
                          "): check the printer, reprint it as a copy if it is missing"));
            return true;
        case SendOutcome::kNotSent:
            m_queue.MarkWaiting(label.id, sent.detail);
            m_lastTold = PrinterState::kNoAnswer;
            Tell(News(LabelNews::Kind::kWaiting, nullptr, {PrinterState::kNoAnswer, sent.detail},
                  "label printer: no answer (" + sent.detail + "); labels wait"));
            return false;
    }
    return false;
}

}  // namespace korvo::label
