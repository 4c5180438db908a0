/*
 * Turns a device's behaviour map of strings into a Behaviour, one key at a time. Flags take
 * 1/true/yes or 0/false/no, durations and fps take decimal integers within fixed bounds, and
 * calibration takes a mode word or "after:N". Keys not listed here are passed over. The first
 * value that does not parse stops the loop and is reported.
 */
#include "SdkBehaviour.h"

#include <charconv>

namespace devsim {

namespace {

bool ParseFlag(const std::string& text, bool* out) {
    if (text == "1" || text == "true" || text == "yes") return *out = true, true;
    if (text == "0" || text == "false" || text == "no") return *out = false, true;
    return false;
}

// from_chars rejects leading spaces, a '+' sign and an empty string. The end check rejects
// trailing text such as "12ms". On any failure *out is left untouched.
bool ParseInt(const std::string& text, int lo, int hi, int* out) {
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

bool ParseBehaviour(const std::map<std::string, std::string>& keys, Behaviour* b, std::string* error) {
    // std::map walks keys in sorted order. When several values are bad, the alphabetically first
    // one is reported, and fields parsed before it have already been written into *b.
    for (const auto& [key, value] : keys) {
        bool ok = true;
        int n = 0;
        if (key == "refuse_login") ok = ParseFlag(value, &b->refuseLogin);
        else if (key == "refuse_mac") ok = ParseFlag(value, &b->refuseMac);
        else if (key == "refuse_sn") ok = ParseFlag(value, &b->refuseSn);
        else if (key == "silent") ok = ParseFlag(value, &b->silent);
        else if (key == "keep_mac") ok = ParseFlag(value, &b->keepMac);
        else if (key == "other_mac") ok = ParseFlag(value, &b->otherMac);
        else if (key == "short_sn") ok = ParseFlag(value, &b->shortSn);
        else if (key == "slow_ms") {
            // On a parse failure n stays 0, so slow becomes 0 ms, but the false result makes the
            // caller reject the whole map anyway.
            ok = ParseInt(value, 0, 600000, &n);
            b->slow = std::chrono::milliseconds(n);
        } else if (key == "idle_ms") {
            // The lower bound of 100 ms rejects values such as "5".
            ok = ParseInt(value, 100, 86400000, &n);
            b->idle = std::chrono::milliseconds(n);
        } else if (key == "fps") ok = ParseInt(value, 1, 30, &b->fps);
        else if (key == "calibration") {
            using C = Behaviour::Calibration;
            if (value == "accept") b->calibration = C::kAccept;
            else if (value == "refuse") b->calibration = C::kRefuse;
            else if (value == "refuse_first") b->calibration = C::kRefuseFirst;
            else if (value == "never") b->calibration = C::kNever;
            else if (value.rfind("after:", 0) == 0 && ParseInt(value.substr(6), 1, 100000, &b->calibrationAfter))
                b->calibration = C::kAfter;
            else ok = false;
        }
        // Other keys belong to other kinds of device.
        if (!ok) {
            // For example: bad value for fps: "0".
            if (error) *error = "bad value for " + key + ": \"" + value + "\"";
            return false;
        }
    }
    return true;
}

}  // namespace devsim
