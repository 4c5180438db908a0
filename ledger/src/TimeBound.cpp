/*
 * Parses an ISO-8601-style date, or a date with a time, optional seconds and fraction and a UTC
 * offset, and returns it shifted to UTC as "YYYY-MM-DDTHH:MM:SS.mmmZ", or nullopt for any
 * malformed or out-of-range input. The helpers share one position index that ParseTimeBound
 * threads through them. Digits moves it only on success, and Take moves it only on a match. Zone
 * must consume the rest of the text.
 */
#include <korvo/ledger/TimeBound.h>

#include <chrono>
#include <cstdio>

namespace korvo::ledger {

namespace {

// Reads exactly `width` decimal digits at `pos`.
bool Digits(std::string_view text, size_t& pos, size_t width, int& value) {
    // Fails without moving pos when fewer than width characters remain. On a bad digit, value may
    // already be partly written.
    if (pos + width > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < width; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += width;
    return true;
}

bool Take(std::string_view text, size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// "Z", "+01:00", "+0100" or "+01" at `pos`, to the end; minutes east of UTC.
bool Zone(std::string_view text, size_t& pos, int& minutesEast) {
    minutesEast = 0;
    if (pos == text.size()) return true;
    // 'Z' is accepted only as the final character, so "Z+01" fails at the sign check below.
    if ((text[pos] == 'Z' || text[pos] == 'z') && pos + 1 == text.size()) return true;
    const int sign = text[pos] == '+' ? 1 : text[pos] == '-' ? -1 : 0;
    if (sign == 0) return false;
    ++pos;
    int hours = 0, minutes = 0;
    if (!Digits(text, pos, 2, hours)) return false;
    if (pos < text.size()) {
        // The colon is optional, so "+01:00" and "+0100" give the same result, while "+01" skips
        // this block.
        Take(text, pos, ':');
        if (!Digits(text, pos, 2, minutes)) return false;
    }
    if (pos != text.size() || hours > 23 || minutes > 59) return false;
    minutesEast = sign * (hours * 60 + minutes);
    return true;
}

}  // namespace

std::optional<std::string> ParseTimeBound(std::string_view text) {
    using namespace std::chrono;
    size_t pos = 0;
    int y = 0, mo = 0, d = 0;
    if (!Digits(text, pos, 4, y) || !Take(text, pos, '-') || !Digits(text, pos, 2, mo) || !Take(text, pos, '-') ||
        !Digits(text, pos, 2, d)) {
        return std::nullopt;
    }
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() rejects impossible days such as 2023-02-29.
    if (!date.ok()) return std::nullopt;
    int h = 0, mi = 0, s = 0, minutesEast = 0;
    int64_t millis = 0;
    // Date-only input stands for midnight UTC.
    if (pos < text.size()) {
        if (text[pos] != 'T' && text[pos] != 't') return std::nullopt;
        ++pos;
        if (!Digits(text, pos, 2, h) || !Take(text, pos, ':') || !Digits(text, pos, 2, mi)) return std::nullopt;
        if (Take(text, pos, ':')) {
            if (!Digits(text, pos, 2, s)) return std::nullopt;
            if (Take(text, pos, '.') || Take(text, pos, ',')) {
                // Up to nanoseconds, then rounded up to the millisecond.
                int64_t nanos = 0;
                bool finer = false;
                int digits = 0;
                for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
                    if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
                    else finer = finer || text[pos] != '0';
                }
                if (digits == 0) return std::nullopt;
                // Pads to nine digits and rounds up. ".1234" gives nanos 123400000 and millis 124.
                // A nonzero digit past the ninth adds 1 ns, so ".0010000001" gives 2 ms. ".9999"
                // gives 1000 ms, which carries into the next second when summed below.
                for (int i = digits; i < 9; ++i) nanos *= 10;
                if (finer) ++nanos;
                millis = (nanos + 999999) / 1000000;
            }
        }
        // Second 60 is rejected, so leap seconds are not accepted.
        if (h > 23 || mi > 59 || s > 59) return std::nullopt;
        if (!Zone(text, pos, minutesEast)) return std::nullopt;
    }
    // The offset is subtracted: "2024-01-01T00:30+01:00" becomes 2023-12-31T23:30:00.000Z.
    const sys_time<milliseconds> utc = sys_days{date} + hours{h} + minutes{mi} + seconds{s} + milliseconds{millis} -
                                       minutes{minutesEast};
    const sys_days utcDay = floor<days>(utc);
    const year_month_day utcDate{utcDay};
    const hh_mm_ss clock{utc - utcDay};
    // The shift can push a year past either edge. "0000-01-01T00:00+01:00" lands in year -1 and is
    // rejected, which keeps the output at four digits.
    if (int(utcDate.year()) < 0 || int(utcDate.year()) > 9999) return std::nullopt;
    char out[40];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(utcDate.year()),
                  unsigned(utcDate.month()), unsigned(utcDate.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()), int(clock.subseconds().count()));
    return std::string(out);
}

}  // namespace korvo::ledger
