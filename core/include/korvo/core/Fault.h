// One fault with what the operator needs to be told about it: the cause, the
// device it concerns and, by cause, the wait that ran out or what was sent
// and what the device holds. CauseWords.h turns it into words.
#pragma once

#include <string>
#include <utility>

#include <korvo/core/Cause.h>

namespace korvo {

struct Fault {
    Fault() = default;
    Fault(Cause c, std::string at, int wait = 0, std::string text = {})
        : cause(c), where(std::move(at)), waitMs(wait), detail(std::move(text)) {}

    // A read-back mismatch: `sentValue` went out, the device holds `heldValue`.
    static Fault NotHeld(Cause c, std::string at, std::string sentValue, std::string heldValue) {
        Fault fault(c, std::move(at));
        fault.sent = std::move(sentValue);
        fault.held = std::move(heldValue);
        return fault;
    }

    Cause cause = Cause::kNone;
    std::string where;   // "127.0.0.99:8080"
    int waitMs = 0;      // kNoAnswer: the wait that ran out
    std::string detail;  // kOther: one line that names the place; else empty
    std::string sent;    // kMacNotHeld, kSnNotHeld: what was sent
    std::string held;    // kMacNotHeld, kSnNotHeld: what the device holds

    explicit operator bool() const { return cause != Cause::kNone; }
};

}  // namespace korvo
