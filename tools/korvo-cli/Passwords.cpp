/*
 * Turns a password source into text: given text as it stands, the first line of a file, or an
 * environment variable's value. A source of kind kNone is an error. ResolvePasswords applies this
 * to every row. A row without its own source falls back to the command line's. Each failure
 * becomes a batch error, and the remaining rows are still read.
 */
#include "Passwords.h"

#include <cstdlib>
#include <fstream>

namespace korvo::cli {

std::optional<std::string> ReadPassword(const PasswordSource& source, std::string* error) {
    switch (source.kind) {
    case PasswordSource::Kind::kText:
        return source.value;
    case PasswordSource::Kind::kFile: {
        std::ifstream file(source.value, std::ios::binary);
        std::string line;
        // An empty file makes getline fail with eof set, so it yields an empty password rather
        // than an error; only an unopenable file or a read failure before eof is refused.
        if (!file || (!std::getline(file, line) && !file.eof())) {
            *error = "cannot read the password file " + source.value;
            return std::nullopt;
        }
        // Drops the CR of a CRLF line, e.g. "secret\r\n" gives "secret".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    case PasswordSource::Kind::kEnv: {
        const char* value = std::getenv(source.value.c_str());
        if (!value) {
            *error = "the environment variable " + source.value + " is not set";
            return std::nullopt;
        }
        return std::string(value);
    }
    case PasswordSource::Kind::kNone:
        break;
    }
    *error = "no password: give the row a password, password_file or password_env, or use --password-file or "
             "--password-env";
    return std::nullopt;
}

std::vector<DeviceTask> ResolvePasswords(const std::vector<BatchRow>& rows, const PasswordSource& commandLine,
                                         std::vector<BatchError>& errors) {
    std::vector<DeviceTask> tasks;
    for (const BatchRow& row : rows) {
        // The row's own source wins; the command line's is used only when the row names none.
        const PasswordSource& source = row.password.kind == PasswordSource::Kind::kNone ? commandLine : row.password;
        std::string error;
        std::optional<std::string> password = ReadPassword(source, &error);
        if (!password) {
            const bool own = row.password.kind != PasswordSource::Kind::kNone;
            // The column names the source that failed: "password" when the command line's was
            // used, even if it too is kNone. Otherwise kText cannot fail, so a non-file source
            // here is the env one.
            const char* column = !own ? "password"
                                 : row.password.kind == PasswordSource::Kind::kFile ? "password_file"
                                                                                    : "password_env";
            errors.push_back({row.row, column, error});
            // A failed row gives no task, so the tasks can be fewer than the rows, in the rows'
            // order.
            continue;
        }
        tasks.push_back(DeviceTask{row, std::move(*password)});
    }
    return tasks;
}

}  // namespace korvo::cli
