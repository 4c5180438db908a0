// The batch file of `korvo-cli batch`: one device per row, checked whole
// before the first device is touched.
//
// Columns, named by the first row without regard to case, in any order:
//   type, address, port, user         required (IPC|DVR|NVR, dotted IPv4, 1..65535)
//   password | password_file | password_env
//                                     at most one per row; none: the command
//                                     line's password serves the row
//   sn                                optional; empty: no SN for the row
//   mac, lens                         yes|no (default yes, no)
// Unknown columns are kept as they are, for the report.
//
// Pure: reads no password file and no environment (see the caller), any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <korvo/core/DeviceType.h>

namespace korvo::cli {

// Where a row's password comes from.
struct PasswordSource {
    enum class Kind { kNone, kText, kFile, kEnv };
    Kind kind = Kind::kNone;  // kNone: the command line's
    std::string value;        // the password, the file's path or the variable's name
};

struct BatchRow {
    int row = 0;  // the line of the file it starts on
    DeviceType type = DeviceType::kIpc;
    uint32_t address = 0;  // most significant octet first
    std::string addressText;
    uint16_t port = 0;
    std::string user;
    PasswordSource password;
    std::string sn;
    bool setMac = true;
    bool lens = false;
    std::vector<std::string> cells;  // every cell as read, one per column of the header

    // "127.0.0.5:80": the row's device, which no other row may name.
    std::string Where() const { return addressText + ":" + std::to_string(port); }
};

// One fault of the file: its row (the line it starts on), the column's name
// as the header has it (empty for the row as a whole) and what is wrong.
struct BatchError {
    int row = 0;
    std::string column;
    std::string message;
};

struct BatchFile {
    std::vector<std::string> columns;  // the header as read
    std::vector<BatchRow> rows;
    std::vector<BatchError> errors;    // empty: every row is usable
};

// The names the reader gives meaning to (lower case).
inline constexpr std::string_view kPasswordColumns[] = {"password", "password_file", "password_env"};

// Reads and checks the whole of `text` (UTF-8, with or without a byte-order
// mark, LF or CRLF). Every row that is wrong gives an error naming its row
// and column; two rows naming the same address and port are an error on the
// second. A file with no row of devices is an error too.
[[nodiscard]] BatchFile ReadBatchFile(std::string_view text);

// "yes"/"no" (also 1/0, true/false, any case); nullopt for anything else.
std::optional<bool> ReadYesNo(std::string_view text);

// A strict dotted IPv4 address (four decimal parts 0..255, nothing else).
std::optional<uint32_t> ReadStrictIpv4(std::string_view text);

}  // namespace korvo::cli
