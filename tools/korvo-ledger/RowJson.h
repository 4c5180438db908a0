// A ledger row as the tool and its web API show it: the field names are
// stable, since factory scripts read them (README, "JSON API").
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <korvo/station/Vocabulary.h>

namespace korvo::ledger {

using Json = nlohmann::ordered_json;

// The columns of a row, in the order of the CSV and Excel header.
Json RowJson(const station::Attempt& row);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD: the
// ledger stores what devices and hosts report, which need not be UTF-8.
std::string ValidUtf8(std::string_view text);

// JSON text of `value` that never throws: text that is not UTF-8 is shown
// replaced, as ValidUtf8 does. `indent` as nlohmann's dump.
std::string DumpJson(const Json& value, int indent = 2);

// A MAC as the ledger shows it, or empty.
std::string MacText(const std::optional<MacAddress>& mac);

}  // namespace korvo::ledger
