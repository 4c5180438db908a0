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
    std::vector<LabelQueue::NewLabel> posted = TakePosted();
    if (posted.empty() || !m_queue.AddAll(posted).empty()) return true;
    NotStored(std::move(posted), {});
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
        const bool paused = !SendWhileWaiting();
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

bool LabelSpooler::SendWhileWaiting() {
    // One connection while labels keep coming; closed when none wait, so
    // that the printer is free for others between bursts.
    PrinterLink link(m_printer);
    // The printer's last answer on `link` said ready: the answer after a
    // group stands for the status asked before the next, as nothing came
    // between them on the same connection.
    bool ready = false;
    std::vector<QueuedLabel> taken;  // printed, noted with the next round
    for (;;) {
        bool stopping;
        {
            std::lock_guard lock(m_mutex);
            stopping = m_stop;
        }
        PrinterStatus status{PrinterState::kReady, {}};
        if (!ready && !stopping) status = link.AskStatus();
        const bool send = !stopping && status.state == PrinterState::kReady;
        // Labels posted meanwhile go to disk, the labels printed are noted,
        // and the next group noted sending before its first byte leaves: a
        // cut from there on is found in doubt. One commit.
        std::vector<LabelQueue::NewLabel> posted = TakePosted();
        const auto group = m_queue.NoteRound(posted, IdsOf(taken), send ? kGroupSize : 0);
        if (!group) {
            NotStored(std::move(posted), taken);
            return false;
        }
        for (QueuedLabel& label : taken) {
            label.state = LabelState::kPrinted;
            Tell(News(LabelNews::Kind::kPrinted, &label, {}, "label printed: " + label.mac + " " + label.sn));
        }
        taken.clear();
        if (stopping) return true;
        if (!send) {
            TellNotReady(status);
            return false;
        }
        m_lastTold = PrinterState::kReady;
        if (group->empty()) return true;

        std::vector<std::string_view> zpls;
        for (const QueuedLabel& label : *group) zpls.push_back(label.zpl);
        const GroupResult sent = link.SendGroup(zpls);
        const auto cut = group->begin() + static_cast<std::ptrdiff_t>(sent.taken);
        taken.assign(group->begin(), cut);
        ready = cut == group->end() && sent.lastStatus.state == PrinterState::kReady;
        if (cut != group->end()) InDoubt({cut, group->end()}, sent.detail);
    }
}

void LabelSpooler::TellNotReady(const PrinterStatus& status) {
    if (status.state == m_lastTold) return;
    m_lastTold = status.state;
    std::string text = "label printer: " + std::string(PrinterStateText(status.state));
    if (!status.detail.empty()) text += " (" + status.detail + ")";
    Tell(News(LabelNews::Kind::kWaiting, nullptr, status, text + "; labels wait"));
}

std::vector<LabelQueue::NewLabel> LabelSpooler::TakePosted() {
    std::lock_guard lock(m_mutex);
    std::vector<LabelQueue::NewLabel> posted;
    posted.swap(m_posted);
    return posted;
}

std::vector<int64_t> LabelSpooler::IdsOf(const std::vector<QueuedLabel>& labels) {
    std::vector<int64_t> ids;
    for (const QueuedLabel& label : labels) ids.push_back(label.id);
    return ids;
}

void LabelSpooler::NotStored(std::vector<LabelQueue::NewLabel> posted, const std::vector<QueuedLabel>& taken) {
    // The labels printed stay noted sending: found in doubt at the next start,
    // never sent again.
    for (const QueuedLabel& label : taken) {
        Tell(News(LabelNews::Kind::kNotStored, &label, {},
                  "the label of " + label.mac + " was printed but could not be noted"));
    }
    for (const auto& label : posted) {
        Tell(News(LabelNews::Kind::kNotStored, nullptr, {}, "the label of " + label.mac + " could not be queued"));
    }
    // Kept to be written at the next try.
    std::lock_guard lock(m_mutex);
    m_posted.insert(m_posted.begin(), std::make_move_iterator(posted.begin()), std::make_move_iterator(posted.end()));
}

void LabelSpooler::InDoubt(std::vector<QueuedLabel> labels, const std::string& why) {
    if (!m_queue.MarkInDoubt(IdsOf(labels), why)) {
        Tell(News(LabelNews::Kind::kNotStored, &labels.front(), {},
                  "the label of " + labels.front().mac + " could not be noted in doubt"));
    }
    for (QueuedLabel& label : labels) {
        label.state = LabelState::kInDoubt;
        label.note = why;
        Tell(News(LabelNews::Kind::kInDoubt, &label, {},
                  "the label of " + label.mac + " may not have printed (" + why +
                      "): check the printer, reprint it as a copy if it is missing"));
    }
}

}  // namespace korvo::label
