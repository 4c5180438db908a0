// The operator's words for every cause, in Chinese and English: the one
// table the window, the command lines and the ledger's rows all read, so a
// fault reads the same whichever way it came. Pure functions, any thread.
#pragma once

#include <string>

#include <korvo/core/Fault.h>

namespace korvo {

struct Words {
    std::string zh;
    std::string en;
};

// "connection refused by 127.0.0.99:8080", "no answer from ... within 3 s",
// "sent MAC 02:00:00:00:00:09, the device holds 02:00:00:00:00:01"; empty
// words for kNone. kOther gives its detail in both languages.
Words DescribeFault(const Fault& fault);

// A wait as the words give it: "5 s", "0.5 s".
std::string SecondsText(int ms);

// The result line's two texts, as the window has always shown them.
inline constexpr const char* kSettingSuccess = "Setting Success";
inline constexpr const char* kSettingFailure = "Setting failure";

}  // namespace korvo
