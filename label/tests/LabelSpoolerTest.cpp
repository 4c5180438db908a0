/*
 * Tests LabelSpooler against a printer on the loopback address and a LabelQueue file in a
 * temporary directory. Line bundles the directory, an EmulatedPrinter, the opened queue and a
 * NewsLog, and hands out spoolers that report to that log. NewsLog collects the LabelNews the
 * spooler reports, which may come from another thread, and lets a test block until enough news of
 * one kind has arrived. The tests cover order and single printing, printers that are not ready,
 * slow or gone, a connection dropped mid-label, a restart after a row was marked sending, posted
 * labels left on disk, and a group cut by CutPrinter.
 */
#include <korvo/label/LabelSpooler.h>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include <korvo/core/testing/TempDir.h>
#include <korvo/devsim/printer/EmulatedPrinter.h>

#include "CutPrinter.h"

namespace korvo::label {
namespace {

using devsim::EmulatedPrinter;
using devsim::PrinterFault;
using korvo::testing::TempDir;
using namespace std::chrono_literals;

constexpr auto kLong = 20s;  // only reached when something is broken

// What the spooler told, for a test to wait on.
class NewsLog {
public:
    // Called through the spooler's news callback; notify_all wakes every WaitFor, which then
    // counts again.
    void operator()(const LabelNews& news) {
        std::lock_guard lock(m_mutex);
        m_news.push_back(news);
        m_changed.notify_all();
    }
    // Returns false when fewer than count news of this kind have arrived within kLong; the
    // predicate runs with m_mutex held.
    bool WaitFor(LabelNews::Kind kind, size_t count = 1) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kLong, [&] { return Count(kind) >= count; });
    }
    // Copies the matches under the lock, in the order they were reported.
    std::vector<LabelNews> Of(LabelNews::Kind kind) {
        std::lock_guard lock(m_mutex);
        std::vector<LabelNews> found;
        for (const auto& n : m_news) {
            if (n.kind == kind) found.push_back(n);
        }
        return found;
    }

private:
    // The caller must hold m_mutex; only WaitFor's predicate calls it.
    size_t Count(LabelNews::Kind kind) const {
        size_t n = 0;
        for (const auto& news : m_news) n += news.kind == kind ? 1 : 0;
        return n;
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<LabelNews> m_news;
};

// Built by appending: GCC 12 warns falsely on a literal + a temporary string.
std::string Named(const char* prefix, int unit, const char* suffix = "") {
    std::string name(prefix);
    name += std::to_string(unit);
    name += suffix;
    return name;
}

// A whole ^XA...^XZ label that carries its unit number, so the printer's list shows order, gaps
// and repeats, e.g. LabelOf(3) is "^XA^FDunit-3^FS^XZ".
std::string LabelOf(int unit) { return Named("^XA^FDunit-", unit, "^FS^XZ"); }

// A spooler from Spooler() refers to queue and, through this, to news, so it must be destroyed
// before the Line; the tests declare it after the Line so it is.
struct Line {
    // Port 0 lets the system choose a free port, read back through printer.Port(); EXPECT reports
    // a failed start or open without leaving the constructor.
    Line() {
        std::string error;
        EXPECT_TRUE(printer.Start("127.0.0.1", 0, &error)) << error;
        queue = LabelQueue::Open(dir.File(kLabelQueueFileName), &error);
        EXPECT_TRUE(queue) << error;
    }
    std::unique_ptr<LabelSpooler> Spooler() {
        // Retries only when told: a test says when the printer is back.
        return std::make_unique<LabelSpooler>(*queue, PrinterAddress{"127.0.0.1", printer.Port()},
                                              [this](const LabelNews& n) { news(n); }, 1h);
    }
    TempDir dir;
    EmulatedPrinter printer;
    std::unique_ptr<LabelQueue> queue;
    NewsLog news;
};

TEST(LabelSpoolerTest, EachLabelIsPrintedOnceInOrderAndNotedPrinted) {
    Line line;
    auto spooler = line.Spooler();
    // The MACs run from "00:00:00:00:00:00" to "00:00:00:00:00:04", each with its own label.
    for (int unit = 0; unit < 5; ++unit) spooler->Submit(Named("00:00:00:00:00:0", unit), "SN", LabelOf(unit), false);
    ASSERT_TRUE(spooler->WaitUntilNoneWaiting(kLong));
    EXPECT_EQ(line.printer.Labels(), (std::vector<std::string>{LabelOf(0), LabelOf(1), LabelOf(2), LabelOf(3), LabelOf(4)}));
    EXPECT_EQ(line.queue->Count(LabelState::kPrinted), 5);
    EXPECT_EQ(line.news.Of(LabelNews::Kind::kPrinted).size(), 5u);
}

// Paper out, head open, paused: the operator hears it once, the labels wait on
// disk, and print once each when the printer is back.
TEST(LabelSpoolerTest, PrinterNotReadyKeepsLabelsWaitingAndPrintsEachOnceWhenBack) {
    // Each fault with the words the waiting news must contain.
    const struct {
        PrinterFault fault;
        const char* told;
    } cases[] = {
        {PrinterFault::kPaperOut, "paper out"},
        {PrinterFault::kHeadOpen, "head open"},
        {PrinterFault::kPaused, "paused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(devsim::PrinterFaultName(c.fault));
        // A fresh Line per case, so no queue row or news carries over.
        Line line;
        line.printer.SetFault(c.fault);
        auto spooler = line.Spooler();
        for (int unit = 0; unit < 3; ++unit) spooler->Submit(Named("m", unit), "s", LabelOf(unit), false);
        // The spooler must report waiting before the fault is cleared; nothing may have printed
        // yet.
        ASSERT_TRUE(line.news.WaitFor(LabelNews::Kind::kWaiting));
        EXPECT_NE(line.news.Of(LabelNews::Kind::kWaiting).front().text.find(c.told), std::string::npos);
        EXPECT_TRUE(line.printer.Labels().empty());
        EXPECT_EQ(line.printer.HeldCount(), 0);
        // All three rows are still on disk, waiting.
        EXPECT_EQ(line.queue->Count(LabelState::kWaiting), 3);

        line.printer.SetFault(PrinterFault::kNone);
        // Retry is needed: the spooler was made with a one-hour interval, so without it the wait
        // below would time out.
        spooler->Retry();
        ASSERT_TRUE(spooler->WaitUntilNoneWaiting(kLong));
        EXPECT_EQ(line.printer.Labels(), (std::vector<std::string>{LabelOf(0), LabelOf(1), LabelOf(2)}));
        EXPECT_EQ(line.queue->Count(LabelState::kPrinted), 3);
        // Still a single waiting news: the operator was told once for the three labels.
        EXPECT_EQ(line.news.Of(LabelNews::Kind::kWaiting).size(), 1u);
    }
}

TEST(LabelSpoolerTest, SlowPrinterPrintsEachOnce) {
    Line line;
    // With 100 ms of slowness the printer still answers, so each label must print once and none be
    // sent again.
    line.printer.SetSlowness(100ms);
    line.printer.SetFault(PrinterFault::kSlow);
    auto spooler = line.Spooler();
    for (int unit = 0; unit < 3; ++unit) spooler->Submit(Named("m", unit), "s", LabelOf(unit), false);
    ASSERT_TRUE(spooler->WaitUntilNoneWaiting(kLong));
    EXPECT_EQ(line.printer.Labels(), (std::vector<std::string>{LabelOf(0), LabelOf(1), LabelOf(2)}));
}

TEST(LabelSpoolerTest, PrinterGoneThenBackPrintsWhatWaited) {
    TempDir dir;
    // The first printer is started on a free port and destroyed, leaving a port with nothing
    // listening.
    uint16_t port = 0;
    {
        EmulatedPrinter gone;
        std::string error;
        ASSERT_TRUE(gone.Start("127.0.0.1", 0, &error)) << error;
        port = gone.Port();
    }
    std::string error;
    auto queue = LabelQueue::Open(dir.File(kLabelQueueFileName), &error);
    ASSERT_TRUE(queue) << error;
    NewsLog news;
    LabelSpooler spooler(*queue, {"127.0.0.1", port}, [&](const LabelNews& n) { news(n); }, 1h);
    spooler.Submit("m0", "s", LabelOf(0), false);
    ASSERT_TRUE(news.WaitFor(LabelNews::Kind::kWaiting));
    // The waiting news reports no answer rather than a printer fault.
    EXPECT_EQ(news.Of(LabelNews::Kind::kWaiting).front().status.state, PrinterState::kNoAnswer);

    EmulatedPrinter back;
    // A new printer on the same port stands for the printer coming back.
    ASSERT_TRUE(back.Start("127.0.0.1", port, &error)) << error;
    spooler.Retry();
    ASSERT_TRUE(spooler.WaitUntilNoneWaiting(kLong));
    EXPECT_EQ(back.Labels(), std::vector<std::string>{LabelOf(0)});
}

// A connection dropped mid-label: the label is kept, told in doubt, and never
// sent again by itself; the labels after it still print.
TEST(LabelSpoolerTest, DroppedMidLabelIsToldInDoubtAndNotSentTwice) {
    Line line;
    line.printer.SetFault(PrinterFault::kDropMidLabel);
    auto spooler = line.Spooler();
    spooler->Submit("00:00:00:00:00:01", "SN1", LabelOf(1), false);
    // The spooler must report the dropped label in doubt before the fault is cleared.
    ASSERT_TRUE(line.news.WaitFor(LabelNews::Kind::kInDoubt));
    EXPECT_EQ(line.news.Of(LabelNews::Kind::kInDoubt).front().label.mac, "00:00:00:00:00:01");
    line.printer.SetFault(PrinterFault::kNone);
    spooler->Submit("00:00:00:00:00:02", "SN2", LabelOf(2), false);
    ASSERT_TRUE(spooler->WaitUntilNoneWaiting(kLong));
    // Only the second label reached the printer: the one in doubt was not sent again.
    EXPECT_EQ(line.printer.Labels(), std::vector<std::string>{LabelOf(2)});
    const auto kept = line.queue->Find("SN1");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().state, LabelState::kInDoubt);
    // The kept row carries a note as well as its in-doubt state.
    EXPECT_FALSE(kept.front().note.empty());
}

// The program stops after a label was noted sending and before it was noted
// printed: the next start tells it in doubt and does not send it again.
TEST(LabelSpoolerTest, CutBetweenSendingAndNotingIsInDoubtAfterRestart) {
    // Stands for a stop mid-print: the row is marked sending, then the queue is closed and
    // reopened before any spooler has seen it.
    Line line;
    const int64_t id = line.queue->Add("00:00:00:00:00:07", "SN7", LabelOf(7), false);
    ASSERT_TRUE(line.queue->MarkSending(id));
    line.queue.reset();
    std::string error;
    line.queue = LabelQueue::Open(line.dir.File(kLabelQueueFileName), &error);
    ASSERT_TRUE(line.queue) << error;
    auto spooler = line.Spooler();
    spooler->Submit("00:00:00:00:00:08", "SN8", LabelOf(8), false);
    ASSERT_TRUE(spooler->WaitUntilNoneWaiting(kLong));
    // Only the new label prints; the row left in sending is not sent again.
    EXPECT_EQ(line.printer.Labels(), std::vector<std::string>{LabelOf(8)});
    const auto cut = line.queue->Find("00:00:00:00:00:07");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut.front().state, LabelState::kInDoubt);
    EXPECT_EQ(line.queue->Find("sn8").size(), 0u);  // an SN is matched exactly
    // The new label's row is found by its MAC.
    EXPECT_EQ(line.queue->Find("00:00:00:00:00:08").size(), 1u);
}

// Posted labels print once each, in order; those the printer could not
// take yet are on disk, waiting, once the spooler is gone.
TEST(LabelSpoolerTest, PostedLabelsPrintOnceOrWaitOnDiskAfterStop) {
    Line line;
    {
        auto spooler = line.Spooler();
        for (int unit = 0; unit < 3; ++unit) spooler->Post(Named("m", unit), "s", LabelOf(unit), false);
        ASSERT_TRUE(spooler->WaitUntilNoneWaiting(kLong));
        EXPECT_EQ(line.printer.Labels(), (std::vector<std::string>{LabelOf(0), LabelOf(1), LabelOf(2)}));
        EXPECT_EQ(line.queue->Count(LabelState::kPrinted), 3);
        // Paper out, so the two labels posted next cannot print before the spooler goes.
        line.printer.SetFault(PrinterFault::kPaperOut);
        for (int unit = 3; unit < 5; ++unit) spooler->Post(Named("m", unit), "s", LabelOf(unit), false);
    }
    // The two labels the printer could not take are still on disk, waiting, and the printer got
    // nothing more.
    EXPECT_EQ(line.queue->Count(LabelState::kWaiting), 2);
    EXPECT_EQ(line.printer.Labels().size(), 3u);
}

// Labels queued before the spooler starts go as one group; the printer cuts
// it after two. Those two are printed, the rest in doubt and never sent
// again by themselves; a label queued afterwards still prints.
TEST(LabelSpoolerTest, GroupCutMidWayLeavesTheRestInDoubtAndSendsNoneTwice) {
    // The queue is filled before any spooler exists, so the spooler finds all five waiting when it
    // starts.
    TempDir dir;
    std::string error;
    auto queue = LabelQueue::Open(dir.File(kLabelQueueFileName), &error);
    ASSERT_TRUE(queue) << error;
    for (int unit = 1; unit <= 5; ++unit) {
        ASSERT_NE(queue->Add(Named("00:00:00:00:00:0", unit), Named("SN", unit), LabelOf(unit), false), 0);
    }
    // Takes two whole labels, then ends the connection as the third begins; it cuts only once.
    testing::CutPrinter printer(2);
    ASSERT_NE(printer.Port(), 0);
    NewsLog news;
    LabelSpooler spooler(*queue, PrinterAddress{"127.0.0.1", printer.Port()}, [&](const LabelNews& n) { news(n); },
                         1h);
    // Three in-doubt news, one for each of units 3, 4 and 5.
    ASSERT_TRUE(news.WaitFor(LabelNews::Kind::kInDoubt, 3));
    // Unit 6 goes on a new connection, which the printer now serves whole.
    spooler.Submit("00:00:00:00:00:06", "SN6", LabelOf(6), false);
    ASSERT_TRUE(spooler.WaitUntilNoneWaiting(kLong));
    EXPECT_EQ(printer.Labels(), (std::vector<std::string>{LabelOf(1), LabelOf(2), LabelOf(6)}));
    // States in the order All returns the rows, units 1 to 6.
    const std::vector<LabelState> expected = {LabelState::kPrinted, LabelState::kPrinted, LabelState::kInDoubt,
                                              LabelState::kInDoubt, LabelState::kInDoubt, LabelState::kPrinted};
    const auto rows = queue->All();
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(rows[k].state, expected[k]) << rows[k].mac;
    // Printed news for units 1, 2 and 6 only.
    EXPECT_EQ(news.Of(LabelNews::Kind::kPrinted).size(), 3u);
    EXPECT_EQ(news.Of(LabelNews::Kind::kInDoubt).size(), 3u);
}

}  // namespace
}  // namespace korvo::label
