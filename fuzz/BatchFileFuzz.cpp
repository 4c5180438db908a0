// The batch file reader on any bytes: it never fails to answer, every fault
// names a line of the file, the rows it accepts name distinct devices, and
// what it reads as CSV reads back the same once written again.
#include <algorithm>
#include <set>
#include <string>

#include "FuzzCheck.h"
#include <korvo/cli/BatchFile.h>
#include <korvo/core/Csv.h>

using namespace korvo;
using namespace korvo::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));

    const BatchFile file = ReadBatchFile(text);
    for (const BatchError& error : file.errors) {
        FUZZ_CHECK(error.row >= 1 && error.row <= lines);
        FUZZ_CHECK(!error.message.empty());
    }
    std::set<std::string> devices;
    for (const BatchRow& row : file.rows) {
        FUZZ_CHECK(row.row >= 2 && row.row <= lines);
        FUZZ_CHECK(row.port >= 1);
        FUZZ_CHECK(row.cells.size() == file.columns.size());
        FUZZ_CHECK(devices.insert(row.Where()).second);
    }

    const CsvReadResult csv = ReadCsv(text);
    if (csv.errors.empty()) {
        std::string again;
        for (const CsvRecord& record : csv.records) again += CsvLine(record.fields);
        const CsvReadResult reread = ReadCsv(again);
        FUZZ_CHECK(reread.errors.empty());
        FUZZ_CHECK(reread.records.size() == csv.records.size());
        for (std::size_t i = 0; i < csv.records.size(); ++i) {
            FUZZ_CHECK(reread.records[i].fields == csv.records[i].fields);
        }
    }
    return 0;
}
