// CSV as RFC 4180 has it, read and written: fields split by commas, records
// by LF or CRLF, a field in double quotes may hold commas, line ends and
// doubled quotes. The reader also takes a UTF-8 byte-order mark at the start
// and a last record without a line end; it checks that the text is UTF-8.
//
// Pure functions on memory: no I/O, no locale, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvo {

struct CsvRecord {
    int row = 0;  // the line of the file it starts on, 1 for the first
    std::vector<std::string> fields;
};

// Why a text is not CSV: the record (`row`: the line it starts on) and
// the field (`field`, 1 for the first) where reading stopped.
struct CsvError {
    int row = 0;
    int field = 0;
    std::string message;  // one line, without a trailing full stop
};

struct CsvReadResult {
    std::vector<CsvRecord> records;  // empty lines are not records
    std::vector<CsvError> errors;    // empty: `records` is the whole text
};

// Reads all of `text`. Stops at the first fault of the framing (a quote that
// is not closed, a quote inside an unquoted field, text after a closing
// quote, bytes that are not UTF-8) and returns the records before it with
// that one error.
[[nodiscard]] CsvReadResult ReadCsv(std::string_view text);

// One field as a CSV writer puts it: in quotes (inner quotes doubled) when it
// holds a comma, a quote, a CR or an LF, or starts with a byte-order mark;
// else as it is.
std::string CsvField(std::string_view text);

// A record's fields joined by commas, ended by CRLF.
std::string CsvLine(const std::vector<std::string>& fields);

}  // namespace korvo
