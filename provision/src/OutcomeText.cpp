#include <korvo/provision/OutcomeText.h>

namespace korvo::provision {

namespace {

// "5 s", "0.5 s".
std::string Seconds(int ms) {
    const int tenths = (ms + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) text.append(1, '.').append(1, static_cast<char>('0' + tenths % 10));
    return text.append(" s");
}

Words Join(const Words& a, const Words& b, const char* zhSep = "，", const char* enSep = ", ") {
    if (a.en.empty()) return b;
    if (b.en.empty()) return a;
    return {a.zh + zhSep + b.zh, a.en + enSep + b.en};
}

}  // namespace

Words DescribeStep(const JobNews& news) {
    switch (news.step) {
    case JobStep::kLoggingIn:
        return {"正在登录 " + news.where, "logging in to " + news.where};
    case JobStep::kReadingDevice:
        return {"正在读取设备 " + news.where, "reading the device at " + news.where};
    case JobStep::kWritingMac: {
        const std::string mac = MacToUpperHex(news.mac);
        return {"正在写入 MAC " + mac, "writing MAC " + mac};
    }
    case JobStep::kWritingSn:
        return {"正在写入序列号 " + news.sn, "writing SN " + news.sn};
    }
    return {};
}

Words DescribeFailure(const Failure& f) {
    switch (f.cause) {
    case Cause::kNone:
        return {};
    case Cause::kConnectionRefused:
        return {f.where + " 拒绝连接", "connection refused by " + f.where};
    case Cause::kNoAnswer:
        return {f.where + " 在 " + Seconds(f.waitMs) + " 内无应答",
                "no answer from " + f.where + " within " + Seconds(f.waitMs)};
    case Cause::kNameNotResolved:
        return {"找不到主机 " + f.where, "name not resolved: " + f.where};
    case Cause::kBadAnswer:
        return {f.where + " 的应答不是此类设备的（设备类型不对？）",
                f.where + " answered, but not as this type of device (wrong device type?)"};
    case Cause::kLoginRefused:
        return {"登录被拒绝：用户名或密码", "login refused: user name or password"};
    case Cause::kRefusedMac:
        return {"设备拒绝了 MAC", "the device refused the MAC"};
    case Cause::kRefusedSn:
        return {"设备拒绝了序列号", "the device refused the SN"};
    case Cause::kCancelled:
        return {"已取消", "cancelled"};
    case Cause::kOther:
        break;
    }
    // The detail names the place itself.
    return {f.detail, f.detail};
}

Words DescribeEnd(const Outcome& outcome) {
    switch (outcome.end) {
    case JobEnd::kRan:
    case JobEnd::kNothingToDo:
        return {};
    case JobEnd::kRangeExhausted:
        return {"MAC 地址已用完", "the MAC range is used up"};
    case JobEnd::kMacUnavailable:
        return {"无法取得 MAC 地址：" + outcome.error, "no MAC could be taken: " + outcome.error};
    case JobEnd::kSnEmpty:
        return {"序列号为空", "the SN is empty"};
    case JobEnd::kSnTooLong:
        return {"序列号太长", "the SN is too long"};
    case JobEnd::kSnDeclined:
        return {"序列号已在另一台设备上，未写入", "the SN is on another device and was not sent"};
    case JobEnd::kStatusUnauthorized:
        return DescribeFailure(Failure{Cause::kLoginRefused, outcome.failure.where});
    case JobEnd::kLoginNotStarted:
        return {"无法开始登录", "the login could not be started"};
    case JobEnd::kCancelled:
        return {"已取消", "cancelled"};
    case JobEnd::kStatusUnread:
    case JobEnd::kLoginFailed:
        break;
    }
    if (outcome.failure) return DescribeFailure(outcome.failure);
    return outcome.end == JobEnd::kLoginFailed ? Words{"登录失败", "the login failed"}
                                              : Words{"无法读取设备状态页", "the status page could not be read"};
}

Words DescribeHolding(const Outcome& outcome) {
    if (outcome.end != JobEnd::kRan && outcome.end != JobEnd::kCancelled) {
        const Words why = DescribeEnd(outcome);
        if (why.en.empty()) return {};
        return {"未写入任何内容：" + why.zh, "nothing written: " + why.en};
    }
    Words mac;
    const std::string sent = MacToUpperHex(outcome.macSent);
    if (outcome.macKept) {
        const std::string held = MacToUpperHex(outcome.macKept->mac);
        mac = {"保留设备的 MAC " + held, "MAC " + held + " kept"};
    } else if (outcome.macInDoubt) {
        mac = {"MAC " + sent + " 结果不明（写入被中断）", "MAC " + sent + " in doubt (the write was cut off)"};
    } else if (outcome.mac == Step::kSucceeded) {
        mac = {"MAC " + sent + " 已写入", "MAC " + sent + " written"};
        if (outcome.macReplaced) {
            const std::string old = MacToUpperHex(outcome.macReplaced->mac);
            mac = {mac.zh + "（替换 " + old + "）", mac.en + " (replacing " + old + ")"};
        }
    } else if (outcome.mac == Step::kFailed) {
        mac = {"MAC 未写入", "MAC refused"};
    }
    Words sn;
    if (outcome.sn == Step::kSucceeded) sn = {"序列号已写入", "SN written"};
    if (outcome.sn == Step::kFailed) sn = {"序列号未写入", "SN refused"};
    Words holding = Join(mac, sn);
    const bool failed = outcome.mac == Step::kFailed || outcome.sn == Step::kFailed;
    if (failed && outcome.failure && outcome.failure.cause != Cause::kRefusedMac &&
        outcome.failure.cause != Cause::kRefusedSn) {
        holding = Join(holding, DescribeFailure(outcome.failure), "：", ": ");
    }
    return holding;
}

}  // namespace korvo::provision
