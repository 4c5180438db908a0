// The report of a batch: CSV with the batch file's columns (a password
// column left out: the report never holds a password), then
//   batch_file, batch_row  where the device's row is (for --resume)
//   mac_written, sn_written, outcome, message, attempts, seconds
// Each row is written and flushed as its device ends, so that a crash keeps
// what was done; rows are in the order devices end.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BatchRunner.h"

namespace korvo::cli {

// The report's own columns, after the batch file's.
inline constexpr const char* kReportColumns[] = {"batch_file", "batch_row", "mac_written", "sn_written",
                                                 "outcome",    "message",   "attempts",    "seconds"};

class ReportFile {
public:
    // Creates (or replaces) `path` and writes its header: the columns of
    // `batchColumns` that are no password, then kReportColumns. Null, with
    // the reason in *error, when the file cannot be written.
    static std::unique_ptr<ReportFile> Create(const std::string& path, const std::vector<std::string>& batchColumns,
                                              const std::string& batchFile, std::string* error);

    // The header as written.
    const std::vector<std::string>& Columns() const { return m_columns; }
    const std::string& Path() const { return m_path; }

    // One device's row.
    void Write(const DeviceTask& task, const TaskEnd& end);
    // A row of an earlier report, by its column names (for --resume, whose
    // report holds the devices that were ok before as they were).
    void WriteEarlier(const std::vector<std::string>& columns, const std::vector<std::string>& fields);
    // False once a write has failed (the disk is full, say).
    bool Ok() const { return static_cast<bool>(m_file); }

private:
    ReportFile(std::string path, std::vector<std::string> columns, std::vector<bool> kept, std::string batchFile);
    void WriteLine(const std::vector<std::string>& fields);

    std::string m_path;
    std::vector<std::string> m_columns;
    std::vector<bool> m_keptBatchColumn;  // per batch column: copied (not a password)
    std::string m_batchFile;
    std::ofstream m_file;
};

// Whether a batch column (its name as the header has it) holds a password
// itself. password_file and password_env name where one is, and are kept.
bool IsPasswordColumn(const std::string& name);

}  // namespace korvo::cli
