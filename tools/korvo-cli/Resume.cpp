/*
 * Reads an earlier batch report for `batch --resume`. ReadResumePlan requires the batch_file,
 * batch_row and outcome columns, the header's field count on every row, and a single batch file
 * across all rows. It keeps the rows whose outcome is ok or kept_device_mac, with their batch_row
 * numbers. When the report has address and port columns, it also records where each of those
 * devices was. CheckSameDevices compares those places with what the batch file's rows say now and
 * returns the first difference as a message.
 */
#include "Resume.h"

#include <charconv>

#include <korvo/core/Csv.h>
#include <korvo/core/TextRules.h>

#include "RowOutcome.h"

namespace korvo::cli {

namespace {

// Exact, case-sensitive match on the report's own column names; the first match wins, and -1 means
// absent.
int ColumnOf(const std::vector<std::string>& header, std::string_view name) {
    for (size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) return static_cast<int>(i);
    }
    return -1;
}

// The batch file's columns are named in any case.
int ColumnOfAnyCase(const std::vector<std::string>& header, std::string_view name) {
    // Lowers a copy of each header name, so "Address" or "ADDRESS" matches "address".
    for (size_t i = 0; i < header.size(); ++i) {
        std::string lower = header[i];
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == name) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

std::string CheckSameDevices(const ResumePlan& plan, const std::map<int, std::string>& whereOfRow) {
    for (const auto& [row, where] : plan.doneWhere) {
        auto it = whereOfRow.find(row);
        if (it == whereOfRow.end() || it->second != where) {
            return plan.batchFile + " has changed since the report: row " + std::to_string(row) + " was " + where +
                   (it == whereOfRow.end() ? ", and is no device now" : ", and is " + it->second + " now");
        }
    }
    return {};
}

std::optional<ResumePlan> ReadResumePlan(std::string_view text, const std::string& path, std::string* error) {
    const CsvReadResult csv = ReadCsv(text);
    // Only the first CSV error is reported, with its row.
    if (!csv.errors.empty()) {
        *error = path + ": row " + std::to_string(csv.errors.front().row) + ": " + csv.errors.front().message;
        return std::nullopt;
    }
    if (csv.records.empty()) {
        *error = path + " is empty";
        return std::nullopt;
    }
    ResumePlan plan;
    plan.columns = csv.records.front().fields;
    const int file = ColumnOf(plan.columns, "batch_file");
    const int row = ColumnOf(plan.columns, "batch_row");
    const int outcome = ColumnOf(plan.columns, "outcome");
    const int address = ColumnOfAnyCase(plan.columns, "address");
    const int port = ColumnOfAnyCase(plan.columns, "port");
    // address and port are optional; without both, doneWhere stays empty and CheckSameDevices
    // finds nothing to compare.
    if (file < 0 || row < 0 || outcome < 0) {
        *error = path + " is not a report of korvo-cli batch (it lacks batch_file, batch_row or outcome)";
        return std::nullopt;
    }
    // Record 0 is the header.
    for (size_t i = 1; i < csv.records.size(); ++i) {
        const std::vector<std::string>& fields = csv.records[i].fields;
        if (fields.size() != plan.columns.size()) {
            *error = path + ": row " + std::to_string(csv.records[i].row) + " does not have the header's fields";
            return std::nullopt;
        }
        // The first row with a non-empty batch_file sets the batch file; every later row, whatever
        // its outcome, must repeat it exactly.
        if (plan.batchFile.empty()) plan.batchFile = fields[file];
        if (fields[file] != plan.batchFile) {
            *error = path + " names more than one batch file";
            return std::nullopt;
        }
        const std::string& ended = fields[outcome];
        // Every other outcome is left out of the plan, so resuming runs that row again; batch_row
        // is parsed only for the rows kept.
        if (ended != RowEndText(RowEnd::kOk) && ended != RowEndText(RowEnd::kKeptDeviceMac)) continue;
        int number = 0;
        const std::string& text = fields[row];
        // Only the error code is checked: a field such as "12" gives 12, while a blank or
        // non-digit start is an error.
        if (std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc()) {
            *error = path + ": row " + std::to_string(csv.records[i].row) + ": batch_row is not a number";
            return std::nullopt;
        }
        // A repeated batch_row collapses in doneRows, but each of its rows is still kept in done.
        plan.doneRows.insert(number);
        plan.done.push_back(fields);
        if (address >= 0 && port >= 0) {
            plan.doneWhere[number] = std::string(TrimBlanks<char>(fields[address])) + ":" +
                                     std::string(TrimBlanks<char>(fields[port]));
        }
    }
    // Empty when the report has no data rows or their batch_file is empty.
    if (plan.batchFile.empty()) {
        *error = path + " holds no device: nothing to resume";
        return std::nullopt;
    }
    return plan;
}

}  // namespace korvo::cli
