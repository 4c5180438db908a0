// Sends a station's queued labels to its printer, oldest first, on a thread
// of its own: a press never waits for the printer.
//
// Labels go in groups of up to kGroupSize on one connection, kept open while
// labels keep coming, one commit a round: the labels posted since, the last
// group's labels printed, and this group noted sending. The group goes in
// one write with ~HS after every label; the labels answered for are taken
// (and told printed once noted), the rest of a group cut mid-way in doubt.
// Before a group the printer's status is known ready (~HS, or the answer
// after the group before on the same connection); while it is not
// ready the label waits on disk and the operator hears why once per change
// (paper out, head open, paused, no answer); it is asked again every
// `retryEvery`, or at once on Retry. A label the printer took is noted
// printed; one whose connection broke after sending began is noted in doubt
// and told, never sent again by itself.
//
// The queue and the news callback must outlive the spooler; news comes on
// the spooler's thread. Submit, Post and Retry may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <korvo/label/LabelQueue.h>
#include <korvo/label/ZplPrinter.h>

namespace korvo::label {

struct LabelNews {
    enum class Kind {
        kPrinted,     // `label` was printed
        kWaiting,     // the printer is not ready (`status`); labels wait
        kInDoubt,     // `label` may or may not have printed (`text`)
        kNotStored,   // the queue could not note a change (`text`)
    };
    Kind kind = Kind::kPrinted;
    QueuedLabel label;     // for kPrinted, kInDoubt
    PrinterStatus status;  // for kWaiting
    std::string text;      // the operator's words
};

class LabelSpooler {
public:
    // At most this many labels per write and per commit: bounds what a cut
    // puts in doubt, and the answers the printer writes back before we read.
    static constexpr int kGroupSize = 32;
    using NewsSink = std::function<void(const LabelNews&)>;
    LabelSpooler(LabelQueue& queue, PrinterAddress printer, NewsSink news,
                 std::chrono::milliseconds retryEvery = std::chrono::seconds(2));
    // Stops after the label being sent, if any; waiting labels stay on disk.
    ~LabelSpooler();
    LabelSpooler(const LabelSpooler&) = delete;
    LabelSpooler& operator=(const LabelSpooler&) = delete;

    // Queues a label for `mac`/`sn`; its id, or 0 when it could not be
    // stored (told as kNotStored too).
    int64_t Submit(const std::string& mac, const std::string& sn, const std::string& zpl, bool copy);
    // Queues a label without waiting for the disk: the spooler's thread
    // writes every label posted since its last round in one commit, before
    // any of them is sent, and the destructor writes what is left. For a
    // caller that must not wait for a sync (the engine tells outcomes under
    // a lock all jobs share); until that commit a power cut loses the label.
    // A label that cannot be written is told kNotStored and kept in memory
    // to be written at the next try.
    void Post(const std::string& mac, const std::string& sn, const std::string& zpl, bool copy);
    // Asks the printer again now (the operator loaded paper).
    void Retry();
    // Blocks until no label waits, posted ones included (true), or `wait` passed (false).
    bool WaitUntilNoneWaiting(std::chrono::milliseconds wait);

private:
    void Run();
    // Sends waiting labels on one connection until none wait (true) or the
    // spooler stops (true); false when the printer was not ready or a change
    // could not be noted, and the loop should pause.
    bool SendWhileWaiting();
    std::vector<LabelQueue::NewLabel> TakePosted();
    static std::vector<int64_t> IdsOf(const std::vector<QueuedLabel>& labels);
    // Tells what could not be noted, and keeps `posted` for the next try.
    void NotStored(std::vector<LabelQueue::NewLabel> posted, const std::vector<QueuedLabel>& taken);
    // Notes and tells `labels` (sent, not answered for) in doubt.
    void InDoubt(std::vector<QueuedLabel> labels, const std::string& why);
    void TellNotReady(const PrinterStatus& status);
    // Writes the labels posted so far; false when they could not be (they stay posted).
    bool StorePosted();
    void Tell(LabelNews news);

    LabelQueue& m_queue;
    const PrinterAddress m_printer;
    const NewsSink m_news;
    const std::chrono::milliseconds m_retryEvery;
    std::mutex m_mutex;
    std::condition_variable m_wake;      // a label was submitted, Retry, or stop
    std::condition_variable m_drained;   // no label waits
    bool m_kicked = false;
    bool m_stop = false;
    bool m_idle = false;
    std::vector<LabelQueue::NewLabel> m_posted;  // guarded by m_mutex: not yet on disk
    PrinterState m_lastTold = PrinterState::kReady;
    std::thread m_thread;  // last: starts once the rest is set
};

}  // namespace korvo::label
