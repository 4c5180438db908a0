/*
 * Converts between UTF-16 text and byte charsets. UTF-8, or an empty charset name, goes through
 * hand-written coders. Other charsets go through iconv with UTF-16 in native byte order, and the
 * UTF-8 coders take over when iconv cannot open the pair. Unconvertible characters, lone
 * surrogates and invalid UTF-8 each become '?'. The one-argument overloads use the charset of the
 * calling thread's locale, and they treat the C locale's ASCII set as UTF-8.
 */
#include <korvo/web/TextConversion.h>

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace korvo::web {

namespace {

// This character replaces anything that cannot be converted, in both directions.
constexpr char kUnmapped = '?';

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Ignores case, '-' and '_', so "UTF-8", "utf_8" and "UTF8" all match; an empty name matches too.
bool IsUtf8Name(std::string_view name) {
    std::string lower;
    for (char c : name) {
        if (c != '-' && c != '_') {
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }
    return lower == "utf8" || lower.empty();
}

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = text[i];
        // A valid pair becomes one code point; for example, D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600.
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            out += kUnmapped;
            continue;
        }
        // Code points up to 0x7F, 0x7FF, 0xFFFF and above take 1, 2, 3 and 4 bytes.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Decodes one UTF-8 sequence at text[i] (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF). Returns its length, or 0 when the
// byte there does not start a valid sequence.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, std::uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // Each lead byte gives the length, its payload bits and the smallest code point that needs
    // that length.
    std::size_t len;
    std::uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1Fu, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0Fu, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + len > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // An overlong form fails here; for example, C0 80 decodes to 0, which is below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

std::u16string Utf8ToWide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = DecodeUtf8(text, i, cp);
        // An invalid byte gives one '?', and decoding starts again at the next byte.
        if (len == 0) {
            out += static_cast<char16_t>(kUnmapped);
            ++i;
            continue;
        }
        // Splits the code point into a surrogate pair, the inverse of WideToUtf8.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

// iconv needs an explicit byte order, which must match how char16_t sits in memory.
constexpr const char* kUtf16Native =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

class Iconv {
public:
    Iconv(const std::string& to, const std::string& from)
        : m_cd(iconv_open(to.c_str(), from.c_str())) {}
    ~Iconv() {
        if (Valid()) {
            iconv_close(m_cd);
        }
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // iconv_open returns (iconv_t)-1 when it cannot convert between the two sets.
    bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts all of [in, in + size). `skip(pos)` tells how many input
    // bytes one unconvertible character at `pos` occupies; `bad` is appended
    // to the output in its place.
    template <typename Skip>
    std::string Run(const char* in, std::size_t size, std::string_view bad, Skip skip) {
        std::string out;
        std::size_t done = 0;
        char buf[1024];
        while (done < size) {
            char* src = const_cast<char*>(in + done);
            std::size_t left = size - done;
            char* dst = buf;
            std::size_t room = sizeof buf;
            // iconv moves src and dst forward and lowers left and room by what it converted.
            const std::size_t rc = iconv(m_cd, &src, &left, &dst, &room);
            out.append(buf, static_cast<std::size_t>(dst - buf));
            done = size - left;
            // E2BIG only means the buffer is full, so the loop goes on. EILSEQ marks an
            // unconvertible character, and EINVAL marks an incomplete one at the end, which stops
            // the run with one replacement.
            if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
                out.append(bad);
                done = errno == EINVAL ? size : std::min(size, done + skip(done));
            }
        }
        // Flush any shift state so that a stateful set ends cleanly.
        char* dst = buf;
        std::size_t room = sizeof buf;
        // Null input asks iconv to write any bytes that return the shift state to the start.
        iconv(m_cd, nullptr, nullptr, &dst, &room);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        return out;
    }

private:
    iconv_t m_cd;
};

}  // namespace

std::string CurrentAnsiCharset() {
    // A zero argument asks for the thread's locale without changing it.
    const locale_t loc = uselocale(static_cast<locale_t>(0));
    // Threads on the global locale read it through nl_langinfo; the others read their own locale.
    const char* name = loc == LC_GLOBAL_LOCALE ? nl_langinfo(CODESET) : nl_langinfo_l(CODESET, loc);
    // glibc names the set of the "C" locale "ANSI_X3.4-1968": a program
    // that has not chosen a locale talks UTF-8.
    if (name == nullptr || IsUtf8Name(name) || std::strcmp(name, "ANSI_X3.4-1968") == 0) {
        return "UTF-8";
    }
    return name;
}

std::string WideToAnsi(std::u16string_view text) { return WideToAnsi(text, CurrentAnsiCharset()); }

std::u16string AnsiToWide(std::string_view text) { return AnsiToWide(text, CurrentAnsiCharset()); }

std::string WideToAnsi(std::u16string_view text, std::string_view charset) {
    if (IsUtf8Name(charset)) {
        return WideToUtf8(text);
    }
    // iconv_open takes the target first, then the source.
    Iconv cv(std::string(charset), kUtf16Native);
    if (!cv.Valid()) {
        return WideToUtf8(text);
    }
    const auto* bytes = reinterpret_cast<const char*>(text.data());
    // The size passed is in bytes, two per UTF-16 unit.
    return cv.Run(bytes, text.size() * 2, std::string_view(&kUnmapped, 1), [&](std::size_t pos) {
        // The byte offset becomes a unit index, and a bad pair is skipped whole so that its low
        // half is not replaced a second time.
        const std::size_t unit = pos / 2;
        const bool pair = unit + 1 < text.size() && IsHighSurrogate(text[unit]) &&
                          IsLowSurrogate(text[unit + 1]);
        return std::size_t{pair ? 4u : 2u};
    });
}

std::u16string AnsiToWide(std::string_view text, std::string_view charset) {
    if (IsUtf8Name(charset)) {
        return Utf8ToWide(text);
    }
    Iconv cv(kUtf16Native, std::string(charset));
    if (!cv.Valid()) {
        return Utf8ToWide(text);
    }
    // The replacement is one native UTF-16 unit, to match the iconv output.
    const char16_t bad16 = kUnmapped;
    const std::string raw = cv.Run(text.data(), text.size(),
                                   std::string_view(reinterpret_cast<const char*>(&bad16), 2),
                                   [](std::size_t) { return std::size_t{1}; });
    // The output bytes are whole UTF-16 units, so half their count is the length.
    std::u16string out(raw.size() / 2, u'\0');
    std::memcpy(out.data(), raw.data(), out.size() * 2);
    return out;
}

}  // namespace korvo::web
