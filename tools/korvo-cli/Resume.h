// `batch --resume REPORT`: what an earlier report says is done, and where its
// batch file is. The batch file is read again for the rest (its passwords
// never were in the report), so rows the earlier run never reached (it was
// killed) run too.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvo::cli {

struct ResumePlan {
    std::string batchFile;                       // as the report names it
    std::vector<std::string> columns;            // the report's header
    std::vector<std::vector<std::string>> done;  // the rows that ended ok (or kept the device's MAC)
    std::set<int> doneRows;                      // their batch_row
    std::map<int, std::string> doneWhere;        // batch_row -> "address:port" as the report has it
};

// Reads `text`, a report of korvo-cli (`path` for the messages). Nullopt,
// with the reason in *error, when it is not one.
std::optional<ResumePlan> ReadResumePlan(std::string_view text, const std::string& path, std::string* error);

// Whether the batch file's rows (`whereOfRow`: batch_row -> "address:port")
// still name the devices the report found done; the first that does not, as
// a message, else empty.
std::string CheckSameDevices(const ResumePlan& plan, const std::map<int, std::string>& whereOfRow);

}  // namespace korvo::cli
