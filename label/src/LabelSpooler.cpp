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
    StorePosted();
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

void LabelSpooler::Post(const std::string& mac, const std::string& sn, const std::string& zpl, bool copy) {
    {
        std::lock_guard lock(m_mutex);
        m_posted.push_back(LabelQueue::NewLabel{mac, sn, zpl, copy});
    }
    Retry();
}

bool LabelSpooler::StorePosted() {
    std::vector<LabelQueue::NewLabel> posted;
    {
        std::lock_guard lock(m_mutex);
        posted.swap(m_posted);
    }
    if (posted.empty()) return true;
    if (!m_queue.AddAll(posted).empty()) return true;
    for (const auto& label : posted) {
        Tell(News(LabelNews::Kind::kNotStored, nullptr, {}, "the label of " + label.mac + " could not be queued"));
    }
    std::lock_guard lock(m_mutex);
    m_posted.insert(m_posted.begin(), std::make_move_iterator(posted.begin()), std::make_move_iterator(posted.end()));
    return false;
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
        {
            // One connection while labels keep coming; closed when none wait,
            // so that the printer is free for others between bursts.
            PrinterLink link(m_printer);
            bool ready = false;  // the printer's last answer on `link` said ready
            for (;;) {
                // Labels posted meanwhile go to disk before the next group.
                if (!StorePosted()) {
                    paused = true;
                    break;
                }
                const std::vector<QueuedLabel> group = m_queue.NextWaiting(kGroupSize);
                if (group.empty()) break;
                if (!SendGroup(link, ready, group)) {
                    paused = true;
                    break;
                }
                std::lock_guard lock(m_mutex);
                if (m_stop) return;
            }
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

void LabelSpooler::TellNotReady(const PrinterStatus& status) {
    if (status.state == m_lastTold) return;
    m_lastTold = status.state;
    std::string text = "label printer: " + std::string(PrinterStateText(status.state));
    if (!status.detail.empty()) text += " (" + status.detail + ")";
    Tell(News(LabelNews::Kind::kWaiting, nullptr, status, text + "; labels wait"));
}

bool LabelSpooler::SendGroup(PrinterLink& link, bool& ready, const std::vector<QueuedLabel>& group) {
    // The answer after the last group stands for the status asked before this
    // one, as nothing came between them on the same connection.
    if (!ready || !link.Open()) {
        const PrinterStatus status = link.AskStatus();
        if (status.state != PrinterState::kReady) {
            TellNotReady(status);
            return false;
        }
    }
    ready = false;
    m_lastTold = PrinterState::kReady;
    std::vector<int64_t> ids;
    std::vector<std::string_view> zpls;
    for (const QueuedLabel& label : group) {
        ids.push_back(label.id);
        zpls.push_back(label.zpl);
    }
    // Noted before the first byte leaves: a cut from here on is found in doubt.
    if (!m_queue.MarkSending(ids)) {
        Tell(News(LabelNews::Kind::kNotStored, &group.front(), {},
                  "the label of " + group.front().mac + " could not be noted as sending"));
        return false;
    }
    const GroupResult sent = link.SendGroup(zpls);
    const std::vector<int64_t> taken(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(sent.taken));
    const std::vector<int64_t> doubtful(ids.begin() + static_cast<std::ptrdiff_t>(sent.taken), ids.end());
    if (!m_queue.MarkPrinted(taken)) {
        for (size_t k = 0; k < sent.taken; ++k) {
            QueuedLabel done = group[k];
            done.state = LabelState::kPrinted;
            Tell(News(LabelNews::Kind::kNotStored, &done, {},
                      "the label of " + done.mac + " was printed but could not be noted"));
        }
        return false;
    }
    for (size_t k = 0; k < sent.taken; ++k) {
        QueuedLabel done = group[k];
        done.state = LabelState::kPrinted;
        Tell(News(LabelNews::Kind::kPrinted, &done, {}, "label printed: " + done.mac + " " + done.sn));
    }
    if (doubtful.empty()) {
        ready = sent.lastStatus.state == PrinterState::kReady;
        return true;
    }
    m_queue.MarkInDoubt(doubtful, sent.detail);
    for (size_t k = sent.taken; k < group.size(); ++k) {
        QueuedLabel done = group[k];
        done.state = LabelState::kInDoubt;
        done.note = sent.detail;
        Tell(News(LabelNews::Kind::kInDoubt, &done, {},
                  "the label of " + done.mac + " may not have printed (" + sent.detail +
                      "): check the printer, reprint it as a copy if it is missing"));
    }
    return true;
}

}  // namespace korvo::label
