// Which station a command works on: the folder that holds Account.ini and the
// ledger beside it.
#pragma once

#include <string>

namespace korvo::cli {

// The folder of the installed `korvo` program, whose window keeps its
// Account.ini beside itself: `korvo` beside this program, else the first
// `korvo` on PATH, else this program's own folder.
std::string DefaultStationFolder();

// Account.ini in `folder`.
std::string SettingsPathIn(const std::string& folder);

}  // namespace korvo::cli
