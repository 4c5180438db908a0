// What a batch shows while it runs and when it ends, in one of three forms:
//   kTerminal  a progress bar redrawn in place (done, failed, in flight,
//              rate, time left), each failed device as a line above it
//   kPlain     one line per device as it ends (output to a file or a pipe)
//   kJson      one JSON object per device as it ends, one for the summary
// and the report row of each device, written as it ends. The summary cannot
// be missed: counts by outcome, the report's path and the command that runs
// again what was not ok.
#pragma once

#include <array>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "BatchRunner.h"
#include "ReportFile.h"

namespace korvo::cli {

enum class ViewMode { kTerminal, kPlain, kJson };

class ProgressView : public RunSink {
public:
    // `notes` takes what the operator is told besides (Ctrl+C); `report` may be
    // null (no report). All must outlive the view.
    ProgressView(std::ostream& out, std::ostream& notes, ViewMode mode, const std::vector<DeviceTask>& tasks,
                 ReportFile* report);

    void OnTaskEnd(const TaskEnd& end, const RunCounts& counts) override;
    void OnTick(const RunCounts& counts) override;
    void OnInterrupt(int times, const RunCounts& counts) override;

    // The counts by outcome so far, RowEnd's order.
    int Count(RowEnd end) const { return m_byEnd[static_cast<size_t>(end)]; }
    int Failed() const { return m_failed; }
    int Ended() const { return m_ended; }

    // The summary; `resumeCommand` empty when every device is done.
    // `earlierOk`: devices that were ok in an earlier run (--resume).
    void PrintSummary(const std::string& resumeCommand, int exitCode, int earlierOk, bool interrupted);

private:
    void DrawBar(const RunCounts& counts);
    std::string DeviceLine(const TaskEnd& end) const;

    std::ostream& m_out;
    std::ostream& m_notes;
    ViewMode m_mode;
    const std::vector<DeviceTask>& m_tasks;
    ReportFile* m_report;
    std::array<int, std::size(kAllRowEnds)> m_byEnd{};
    int m_failed = 0;
    int m_ended = 0;
    double m_elapsed = 0;
    std::chrono::steady_clock::time_point m_lastDraw{};
};

}  // namespace korvo::cli
