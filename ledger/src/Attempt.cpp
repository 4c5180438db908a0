/*
 * Converts the ledger's outcome, item and resolution values to the text stored in rows and back;
 * the outcome table serves both directions.
 */
#include <korvo/ledger/Attempt.h>

namespace korvo::ledger {

namespace {

struct OutcomeName {
    Outcome outcome;
    std::string_view text;
};
constexpr OutcomeName kOutcomeNames[] = {
    {Outcome::kTaken, "taken"},     {Outcome::kWritten, "written"}, {Outcome::kFailed, "failed"},
    {Outcome::kInDoubt, "in doubt"}, {Outcome::kSkipped, "skipped"},
};

}  // namespace

std::string_view OutcomeText(Outcome outcome) {
    for (const OutcomeName& name : kOutcomeNames) {
        if (name.outcome == outcome) return name.text;
    }
    // An outcome missing from the table comes out as "taken".
    return "taken";
}

std::optional<Outcome> OutcomeFromText(std::string_view text) {
    // "in-doubt" and "in_doubt" too: the form a shell user types without quotes.
    if (text == "in-doubt" || text == "in_doubt") return Outcome::kInDoubt;
    // Matching is exact and case-sensitive, so "Taken" gives nullopt.
    for (const OutcomeName& name : kOutcomeNames) {
        if (name.text == text) return name.outcome;
    }
    return std::nullopt;
}

// Any item but kMac is "sn".
std::string_view ItemText(Item item) { return item == Item::kMac ? "mac" : "sn"; }

std::optional<Item> ItemFromText(std::string_view text) {
    if (text == "mac") return Item::kMac;
    if (text == "sn") return Item::kSn;
    return std::nullopt;
}

std::string_view ResolutionText(Resolution resolution) {
    // Any resolution but kWritten is "free".
    return resolution == Resolution::kWritten ? "written" : "free";
}

}  // namespace korvo::ledger
