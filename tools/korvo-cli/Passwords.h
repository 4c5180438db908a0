// Where each device's password comes from: its row (the password itself, the
// first line of a file, or an environment variable), else the command line's
// --password-file or --password-env. Read once, before any device is touched,
// so that a missing file or variable is an error of the input.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <korvo/cli/BatchFile.h>

#include "DeviceTask.h"

namespace korvo::cli {

// The password of a source; nullopt with the reason in *error when it
// cannot be read.
std::optional<std::string> ReadPassword(const PasswordSource& source, std::string* error);

// The tasks of `rows`, each with its password; a row whose password cannot be
// read gives an error naming its row and column instead.
std::vector<DeviceTask> ResolvePasswords(const std::vector<BatchRow>& rows, const PasswordSource& commandLine,
                                         std::vector<BatchError>& errors);

}  // namespace korvo::cli
