/*
 * Writes a batch's CSV report. Create builds the header from the batch columns without any
 * password column, then adds kReportColumns. It also records, for each batch column, whether that
 * column was kept. Write copies only the kept cells of a device's row and then appends the
 * report's own fields, so every row lines up with the header. WriteEarlier instead places an
 * earlier report's fields by column name. Every line goes through WriteLine, and Ok reflects the
 * stream after the last write.
 */
#include "ReportFile.h"

#include <cstdio>

#include <korvo/core/Csv.h>

namespace korvo::cli {

namespace {

// Lowers ASCII A-Z only; every other byte, including non-ASCII, passes unchanged.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// Always two decimals, e.g. 12.3456 seconds is written "12.35".
std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

}  // namespace

// Case and surrounding blanks or tabs are ignored, so " Password " matches and "password_file"
// does not; an all-blank name is never a password column.
bool IsPasswordColumn(const std::string& name) {
    const std::string lower = Lower(name);
    const size_t first = lower.find_first_not_of(" \t");
    const size_t last = lower.find_last_not_of(" \t");
    return first != std::string::npos && lower.substr(first, last - first + 1) == "password";
}

ReportFile::ReportFile(std::string path, std::vector<std::string> columns, std::vector<bool> kept,
                       std::string batchFile)
    : m_path(std::move(path)), m_columns(std::move(columns)), m_keptBatchColumn(std::move(kept)),
      m_batchFile(std::move(batchFile)), m_file(m_path, std::ios::binary | std::ios::trunc) {}

std::unique_ptr<ReportFile> ReportFile::Create(const std::string& path, const std::vector<std::string>& batchColumns,
                                               const std::string& batchFile, std::string* error) {
    std::vector<std::string> columns;
    std::vector<bool> kept;
    // kept gets one entry per batch column in order, so Write can index it by cell position, while
    // columns gets only the kept names.
    for (const std::string& name : batchColumns) {
        kept.push_back(!IsPasswordColumn(name));
        if (kept.back()) columns.push_back(name);
    }
    for (const char* name : kReportColumns) columns.emplace_back(name);
    std::unique_ptr<ReportFile> report(new ReportFile(path, std::move(columns), std::move(kept), batchFile));
    report->WriteLine(report->m_columns);
    // If the file could not be opened, the stream is already failed, so Ok is false here and
    // Create returns null.
    if (!report->Ok()) {
        *error = "cannot write the report " + path;
        return nullptr;
    }
    return report;
}

void ReportFile::WriteLine(const std::vector<std::string>& fields) {
    m_file << CsvLine(fields);
    // Flushed to the system at once: a crash of this program loses no row.
    m_file.flush();
}

void ReportFile::Write(const DeviceTask& task, const TaskEnd& end) {
    std::vector<std::string> fields;
    // Stops at the shorter of the row's cells and the batch columns known to the header; extra
    // cells are dropped.
    for (size_t i = 0; i < task.row.cells.size() && i < m_keptBatchColumn.size(); ++i) {
        if (m_keptBatchColumn[i]) fields.push_back(task.row.cells[i]);
    }
    fields.push_back(m_batchFile);
    fields.push_back(std::to_string(task.row.row));
    fields.push_back(end.result.macWritten);
    // The SN comes from the batch row and is filled in only when the SN step succeeded.
    fields.push_back(end.result.snWritten ? task.row.sn : "");
    fields.emplace_back(RowEndText(end.result.end));
    fields.push_back(end.result.message);
    fields.push_back(std::to_string(end.attempts));
    fields.push_back(SecondsText(end.seconds));
    WriteLine(fields);
}

// Each header column takes the earlier value under the same name, or an empty cell when the
// earlier report lacks it; earlier columns the header lacks are dropped, and with a repeated name
// the last one wins.
void ReportFile::WriteEarlier(const std::vector<std::string>& columns, const std::vector<std::string>& fields) {
    std::vector<std::string> line;
    for (const std::string& name : m_columns) {
        std::string value;
        for (size_t i = 0; i < columns.size() && i < fields.size(); ++i) {
            if (columns[i] == name) value = fields[i];
        }
        line.push_back(value);
    }
    WriteLine(line);
}

}  // namespace korvo::cli
