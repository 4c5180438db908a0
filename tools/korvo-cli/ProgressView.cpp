/*
 * Shows a batch run in one of three modes: one JSON object per line, plain lines, or a bar redrawn
 * in place on a terminal. OnTaskEnd writes each ended task to the report when there is one, and
 * tallies its outcome, failures and ends. OnTick only keeps the elapsed time and redraws the bar,
 * at most every 100 ms. PrintSummary reads those tallies at the end and adds the rows that were ok
 * in an earlier run. Each TaskEnd's index picks its task from the list given to the constructor.
 */
#include "ProgressView.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include <korvo/core/DeviceType.h>

namespace korvo::cli {

namespace {

constexpr int kBarWidth = 30;

// Fixed-point text with the given decimals and no exponent, e.g. Fixed(0.4, 1) gives "0.4".
std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// "1 m 05 s", "12 s", "0.4 s".
std::string Duration(double seconds) {
    // The 10 s test uses the unrounded value, so 9.96 gives "10.0 s". From 10 s on it rounds to
    // whole seconds, e.g. 65.4 gives 65 and then "1 m 05 s".
    if (seconds < 10) return Fixed(seconds, 1) + " s";
    const long whole = std::lround(seconds);
    if (whole < 60) return std::to_string(whole) + " s";
    char text[32];
    std::snprintf(text, sizeof text, "%ld m %02ld s", whole / 60, whole % 60);
    return text;
}

}  // namespace

ProgressView::ProgressView(std::ostream& out, std::ostream& notes, ViewMode mode, const std::vector<DeviceTask>& tasks,
                           ReportFile* report)
    : m_out(out), m_notes(notes), m_mode(mode), m_tasks(tasks), m_report(report) {}

void ProgressView::OnInterrupt(int times, const RunCounts& counts) {
    // Clears the bar's line first so the note does not run into it.
    if (m_mode == ViewMode::kTerminal) m_out << "\r\x1b[K" << std::flush;
    // The first interrupt only stops new starts; any later one cancels those in flight.
    if (times == 1) {
        m_notes << "Ctrl+C: no more devices start; the " << counts.inFlight
                << " in flight finish. Ctrl+C again cancels them (a MAC write cut off stays in doubt).\n";
    } else {
        m_notes << "Ctrl+C again: cancelling the " << counts.inFlight << " in flight.\n";
    }
    m_notes << std::flush;
}

std::string ProgressView::DeviceLine(const TaskEnd& end) const {
    const BatchRow& row = m_tasks[end.index].row;
    std::string line = "row " + std::to_string(row.row) + "  " + std::string(DeviceTypeText(row.type)) + " " +
                       row.Where() + "  " + std::string(RowEndText(end.result.end));
    if (!end.result.message.empty()) line += "  " + end.result.message;
    // A task with no attempt gets no timing part; 2 attempts in 3.456 s add "(2 attempts, 3.46
    // s)".
    if (end.attempts > 0) {
        line += "  (" + std::to_string(end.attempts) + (end.attempts == 1 ? " attempt, " : " attempts, ") +
                Fixed(end.seconds, 2) + " s)";
    }
    return line;
}

void ProgressView::OnTaskEnd(const TaskEnd& end, const RunCounts& counts) {
    // The report gets every ended task, in every mode, before it is counted or shown.
    if (m_report) m_report->Write(m_tasks[end.index], end);
    ++m_byEnd[static_cast<size_t>(end.result.end)];
    ++m_ended;
    // Every outcome that IsDone rejects counts as a failure, and the summary's ALL OK rests on
    // this count.
    if (!IsDone(end.result.end)) ++m_failed;
    m_elapsed = counts.elapsed;
    switch (m_mode) {
    case ViewMode::kJson: {
        const BatchRow& row = m_tasks[end.index].row;
        // sn_written carries the row's SN only when it was written, else an empty text; seconds
        // are rounded to two decimals, 3.456 giving 3.46.
        nlohmann::json object = {{"row", row.row},
                                 {"type", DeviceTypeText(row.type)},
                                 {"address", row.addressText},
                                 {"port", row.port},
                                 {"outcome", RowEndText(end.result.end)},
                                 {"mac_written", end.result.macWritten},
                                 {"sn_written", end.result.snWritten ? row.sn : ""},
                                 {"message", end.result.message},
                                 {"attempts", end.attempts},
                                 {"seconds", std::round(end.seconds * 100) / 100}};
        // dump(-1) keeps each object on one line, and the replace handler swaps invalid UTF-8 for
        // a replacement character instead of throwing.
        m_out << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
        break;
    }
    case ViewMode::kPlain:
        m_out << DeviceLine(end) << '\n' << std::flush;
        break;
    case ViewMode::kTerminal:
        // Failures stay on the screen above the bar; successes only count.
        if (!IsDone(end.result.end)) m_out << "\r\x1b[K" << DeviceLine(end) << '\n';
        DrawBar(counts);
        break;
    }
}

void ProgressView::OnTick(const RunCounts& counts) {
    // Kept in every mode, so the summary's time is right even where no bar is drawn.
    m_elapsed = counts.elapsed;
    if (m_mode != ViewMode::kTerminal) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most every 100 ms; DrawBar sets m_lastDraw.
    if (now - m_lastDraw < std::chrono::milliseconds(100)) return;
    DrawBar(counts);
}

void ProgressView::DrawBar(const RunCounts& counts) {
    m_lastDraw = std::chrono::steady_clock::now();
    // Integer division floors: 7 of 16 done fills 7*30/16 = 13 cells. With a total of 0 the bar is
    // full.
    const int filled = counts.total == 0 ? kBarWidth : counts.done * kBarWidth / counts.total;
    std::string bar(1, '[');
    bar.append(static_cast<size_t>(filled), '#').append(static_cast<size_t>(kBarWidth - filled), '.').append(1, ']');
    const double rate = counts.elapsed > 0 ? counts.done / counts.elapsed : 0;
    std::string line = bar + " " + std::to_string(counts.done) + "/" + std::to_string(counts.total) + " done  " +
                       std::to_string(counts.failed) + " failed  " + std::to_string(counts.inFlight) +
                       " in flight  " + Fixed(rate, 1) + "/s";
    // Time left is what remains divided by the rate: 4 of 16 done in 2 s is 2/s, so "6.0 s left".
    // It is left out before any finish and once all are done.
    if (rate > 0 && counts.done < counts.total) {
        line += "  " + Duration((counts.total - counts.done) / rate) + " left";
    }
    m_out << "\r\x1b[K" << line << std::flush;
}

void ProgressView::PrintSummary(const std::string& resumeCommand, int exitCode, int earlierOk, bool interrupted) {
    // Both kOk and kKeptDeviceMac count as ok, plus the rows that were ok in the earlier report.
    const int ok = Count(RowEnd::kOk) + Count(RowEnd::kKeptDeviceMac) + earlierOk;
    const int total = m_ended + earlierOk;
    if (m_mode == ViewMode::kJson) {
        nlohmann::json counts = nlohmann::json::object();
        for (RowEnd end : kAllRowEnds) {
            // Only outcomes that occurred appear, keyed by their text.
            if (Count(end) > 0) counts[std::string(RowEndText(end))] = Count(end);
        }
        nlohmann::json summary = {{"summary",
                                   {{"devices", total},
                                    {"ok", ok},
                                    {"failed", m_failed},
                                    {"earlier_ok", earlierOk},
                                    {"outcomes", counts},
                                    {"seconds", std::round(m_elapsed * 100) / 100},
                                    {"interrupted", interrupted},
                                    {"report", m_report ? m_report->Path() : ""},
                                    {"resume", resumeCommand},
                                    {"exit_code", exitCode}}}};
        m_out << summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
        return;
    }
    if (m_mode == ViewMode::kTerminal) m_out << "\r\x1b[K";
    const std::string rule(64, '=');
    m_out << rule << '\n';
    m_out << (m_failed == 0 ? " ALL OK: " : " NOT ALL OK: ") << ok << " of " << total << " devices ok";
    if (m_failed > 0) m_out << ", " << m_failed << " FAILED";
    if (interrupted) m_out << " (INTERRUPTED)";
    m_out << "  in " << Duration(m_elapsed) << '\n';
    std::string counts;
    if (earlierOk > 0) counts += "  ok before " + std::to_string(earlierOk);
    for (RowEnd end : kAllRowEnds) {
        if (Count(end) > 0) counts += "  " + std::string(RowEndText(end)) + " " + std::to_string(Count(end));
    }
    m_out << counts << '\n';
    if (m_report) m_out << " Report: " << m_report->Path() << '\n';
    if (!resumeCommand.empty()) {
        // The count shown is this run's failures; the line appears only when a resume command is
        // given.
        m_out << " Run the " << m_failed << " not ok again:\n   " << resumeCommand << '\n';
    }
    m_out << rule << '\n' << std::flush;
}

}  // namespace korvo::cli
