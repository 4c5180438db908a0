/*
 * Turns a Fault into a pair of messages, one Chinese and one English. DescribeFault looks up the
 * row for the fault's cause in a fixed table and passes both texts through Fill, which swaps each
 * {name} placeholder for the matching Fault field. SecondsText formats the wait time for {wait}.
 */
#include <korvo/core/CauseWords.h>

#include <string_view>

namespace korvo {

namespace {

// Placeholders: {where}, {wait}, {sent}, {held}, {detail}.
struct CauseText {
    Cause cause;
    const char* zh;
    const char* en;
};

// Searched in order by DescribeFault, so only the first row for a cause is used. A cause with no
// row falls through to the raw detail.
constexpr CauseText kTable[] = {
    {Cause::kConnectionRefused, "{where} 拒绝连接", "connection refused by {where}"},
    {Cause::kNoAnswer, "{where} 在 {wait} 内无应答", "no answer from {where} within {wait}"},
    {Cause::kNameNotResolved, "找不到主机 {where}", "name not resolved: {where}"},
    {Cause::kWrongDeviceType, "{where} 的应答不是此类设备的（设备类型不对？）",
     "{where} answered, but not as this type of device (wrong device type?)"},
    // The window's two texts for this fault ("登陆失败", "Username and
    // password do not match") said it differently by path; these say it once.
    {Cause::kLoginRefused, "登陆失败：用户名或密码不对", "login refused: user name or password"},
    {Cause::kRefusedMac, "设备拒绝了 MAC", "the device refused the MAC"},
    {Cause::kRefusedSn, "设备拒绝了序列号", "the device refused the SN"},
    {Cause::kMacNotHeld, "已发送 MAC {sent}，设备上是 {held}", "sent MAC {sent}, the device holds {held}"},
    {Cause::kSnNotHeld, "已发送序列号 {sent}，设备上是 {held}", "sent SN {sent}, the device holds {held}"},
    {Cause::kReadBackFailed, "无法读回 {where} 的设备", "the device at {where} could not be read back"},
    {Cause::kCancelled, "已取消", "cancelled"},
    {Cause::kBadRequest, "请求无法按原样发送到 {where}", "the request could not be sent to {where} as asked"},
};

// Scans left to right and copies the text between placeholders. A placeholder name it does not
// know adds nothing, so "{x}" is dropped from the output.
std::string Fill(std::string_view text, const Fault& fault, bool zh) {
    std::string out;
    while (!text.empty()) {
        const size_t open = text.find('{');
        // With no '{' left, close is set to npos too, so one test below covers both "no brace" and
        // "a '{' that is never closed". Either way the rest is copied as it stands.
        const size_t close = open == std::string_view::npos ? open : text.find('}', open);
        if (close == std::string_view::npos) {
            out.append(text);
            break;
        }
        out.append(text.substr(0, open));
        const std::string_view name = text.substr(open + 1, close - open - 1);
        if (name == "where") out += fault.where;
        else if (name == "wait") out += SecondsText(fault.waitMs);
        else if (name == "sent") out += fault.sent;
        else if (name == "held") out += fault.held.empty() ? std::string(zh ? "（空）" : "nothing") : fault.held;
        else if (name == "detail") out += fault.detail;
        // The text is cut past the '}' so the next search starts after this placeholder.
        text.remove_prefix(close + 1);
    }
    return out;
}

}  // namespace

std::string SecondsText(int ms) {
    // Rounds to the nearest tenth of a second. 1250 ms gives 13 tenths and "1.3 s". 3000 ms gives
    // 30 tenths and "3 s", because a zero tenth is left out.
    const int tenths = (ms + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) text.append(1, '.').append(1, static_cast<char>('0' + tenths % 10));
    return text.append(" s");
}

Words DescribeFault(const Fault& fault) {
    // No fault gives empty words, not a message.
    if (fault.cause == Cause::kNone) return {};
    for (const CauseText& row : kTable) {
        if (row.cause == fault.cause) return {Fill(row.zh, fault, true), Fill(row.en, fault, false)};
    }
    // kOther: the detail names the place itself.
    return {fault.detail, fault.detail};
}

}  // namespace korvo
