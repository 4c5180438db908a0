// Sends a station's queued labels to its printer, one at a time, oldest
// first, on a thread of its own: a press never waits for the printer.
//
// Before each label the printer's status is asked (~HS); while it is not
// ready the label waits on disk and the operator hears why once per change
// (paper out, head open, paused, no answer); it is asked again every
// `retryEvery`, or at once on Retry. A label the printer took is noted
// printed; one whose connection broke after sending began is noted in doubt
// and told, never sent again by itself.
//
// The queue and the news callback must outlive the spooler; news comes on
// the spooler's thread. Submit and Retry may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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
    // Asks the printer again now (the operator loaded paper).
    void Retry();
    // Blocks until no label waits (true) or `wait` passed (false).
    bool WaitUntilNoneWaiting(std::chrono::milliseconds wait);

private:
    void Run();
    // One label: false when the printer was not ready and the loop should pause.
    bool SendOne(const QueuedLabel& label);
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
    PrinterState m_lastTold = PrinterState::kReady;
    std::thread m_thread;  // last: starts once the rest is set
};

}  // namespace korvo::label
