/*
 * Checks a device request before anything is sent, and turns it into an engine job. CheckInput
 * tests the address and the port, then the SN's text and whether it fits the device in bytes, and
 * returns the first fault with Chinese and English words. MakeJob converts the request's UTF-8
 * text fields to UTF-16. WaitsOf gives the device waits, with an optional single override.
 */
#include <korvo/station/DeviceRequest.h>

#include <korvo/core/TextRules.h>
#include <korvo/core/Utf8.h>
#include <korvo/provision/SnFit.h>

namespace korvo::station {

namespace {

// Decodes one UTF-8 sequence at a time; a byte that starts no sequence (length 0) is consumed
// alone and becomes U+FFFD.
std::u16string Utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t length = Utf8SequenceLength(text);
        char32_t c = 0xFFFD;
        if (length == 0) {
            length = 1;
        } else {
            const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
            switch (length) {
            case 1: c = byte(0); break;
            case 2: c = ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu); break;
            case 3: c = ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu); break;
            default:
                c = ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
            }
        }
        // A code point above U+FFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600,
        // giving 0xD800 + 0x3D = 0xD83D, then 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        text.remove_prefix(length);
    }
    return out;
}

// C0 and C1 controls and DEL, or a byte that is no part of UTF-8.
bool HoldsControlOrNotUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0) return true;
        const auto lead = static_cast<unsigned char>(text[0]);
        if (length == 1 && (lead < 0x20 || lead == 0x7F)) return true;
        // U+0080..U+009F: C2 80..C2 9F.
        if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) return true;
        text.remove_prefix(length);
    }
    return false;
}

// A port as typed: blanks around it are let be, as every reader of it does.
bool IsPort(std::string_view text) {
    text = TrimBlanks(text);
    // More than five characters cannot be a port, so the parse only sees runs of up to five
    // digits; "0" and "65536" then fail the range test.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const int32_t port = ParseDecimalInt32(text);
    return port >= 1 && port <= 65535;
}

bool NamesOneDevice(uint32_t address) {
    const uint32_t first = address >> 24;
    return address != 0 && address != 0xFFFFFFFFu && !(first >= 224 && first <= 239);
}

InputFault Fault(InputRule rule, const char* zh, const char* en) { return InputFault{rule, Words{zh, en}}; }

}  // namespace

DeviceWaits WaitsOf(int waitMs) {
    DeviceWaits waits = DeviceHttpTimeouts();
    // A wait of zero or below keeps both defaults; 3000 sets both the connect wait and the send
    // and receive time-out to 3000 ms.
    if (waitMs > 0) {
        waits.m_nConnectWaitMs = waitMs;
        waits.m_nIoTimeoutMs = waitMs;
    }
    return waits;
}

std::optional<InputFault> CheckInput(const DeviceRequest& request) {
    // Without a device type there is nothing to check here.
    if (!request.type) return std::nullopt;
    // Only a request that writes a MAC or an SN, or runs lens calibration on a type not using the
    // web path, goes on to the address and port checks.
    if (!request.setMac && !request.setSn && !(request.lens && !UsesWebPath(*request.type))) return std::nullopt;
    if (!NamesOneDevice(request.address)) {
        return Fault(InputRule::kAddress, "设备地址无效，未写入设备：0.0.0.0、广播或组播地址不指向一台设备。",
                     "No device address: 0.0.0.0, a broadcast or a multicast address names no one device. Nothing "
                     "was sent.");
    }
    if (!IsPort(request.port)) {
        return Fault(InputRule::kPort, "端口无效，未写入设备：端口应为 1 至 65535 之间的数字。",
                     "The port must be a number from 1 to 65535. Nothing was sent.");
    }
    // A request that sets no SN needs no SN checks.
    if (!request.setSn) return std::nullopt;
    const std::string& sn = request.sn;
    // The checks run in order, so an empty SN gets its own words before the blank-only test, which
    // would also catch it.
    if (sn.empty()) {
        return Fault(InputRule::kSnEmpty, "序列号为空，未写入设备：请输入序列号，或取消“设置SN”。",
                     "The SN is empty: nothing was sent, since an empty SN would erase the device's serial number. "
                     "Type the SN, or untick Set SN.");
    }
    if (HoldsControlOrNotUtf8(sn)) {
        return Fault(InputRule::kSnControl, "序列号含有控制字符（如换行）或无效文字，未写入设备。",
                     "The SN holds a control character (such as a line break or a tab) or bytes that are not "
                     "UTF-8 text. Nothing was sent.");
    }
    if (TrimBlanks(std::string_view(sn)).empty()) {
        return Fault(InputRule::kSnBlank, "序列号只有空格，未写入设备：请输入序列号。",
                     "The SN holds only blanks. Nothing was sent; type the SN.");
    }
    // The fit is reckoned on the SN as typed and on the port with its blanks trimmed, the same
    // text IsPort accepted.
    const provision::SnFit fit =
        provision::FitSn(*request.type, request.address, std::string(TrimBlanks(std::string_view(request.port))), sn);
    if (!fit.fits) {
        // Both numbers are kept on the fault for the caller as well as written into the words.
        InputFault fault = Fault(InputRule::kSnTooLong, "", "");
        fault.limit = fit.limit;
        fault.length = fit.length;
        fault.words.zh = "序列号太长，未写入设备：此设备最多接受 " + std::to_string(fit.limit) + " 字节，此序列号需要 " +
                         std::to_string(fit.length) + " 字节。";
        fault.words.en = "The SN is too long for this device: it takes at most " + std::to_string(fit.limit) +
                         " bytes, this SN needs " + std::to_string(fit.length) +
                         ". Nothing was sent; shorten the SN.";
        return fault;
    }
    return std::nullopt;
}

provision::Job MakeJob(const DeviceRequest& request, const MacRange& range) {
    provision::Job job;
    job.deviceType = request.type;
    job.deviceIp = request.address;
    // Every text field goes through Utf16, so stray bytes reach the job as U+FFFD instead of
    // failing.
    job.port = Utf16(request.port);
    job.user = Utf16(request.user);
    job.password = Utf16(request.password);
    job.sn = Utf16(request.sn);
    job.setMac = request.setMac;
    job.setSn = request.setSn;
    job.lensCalibration = request.lens;
    job.range = range;
    job.httpTimeouts = request.waits;
    job.calibrationPacing.period = request.calibrationPeriod;
    job.calibrationPacing.limit = request.calibrationLimit;
    return job;
}

}  // namespace korvo::station
