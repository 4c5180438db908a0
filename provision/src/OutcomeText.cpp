/*
 * Turns job news and outcomes into paired Chinese and English Words for display. DescribeStep
 * labels a progress step, DescribeEnd explains why a job ended, and DescribeHolding sums up what a
 * finished or cancelled job left on the device. DescribeHolding builds a MAC part and an SN part,
 * joins them, and adds the failure's own description only where neither part already carries it.
 * Join drops empty parts, so the result has no stray separators.
 */
#include <korvo/provision/OutcomeText.h>

namespace korvo::provision {

namespace {

// Emptiness is judged on the English text only; for example Join({"", ""}, b) returns b unchanged,
// with no separator.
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
    // A step value the switch does not list gives empty Words.
    return {};
}

Words DescribeEnd(const Outcome& outcome) {
    switch (outcome.end) {
    case JobEnd::kRan:
    case JobEnd::kNothingToDo:
        // No reason text, so DescribeHolding also returns empty Words for kNothingToDo.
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
    // kStatusUnread and kLoginFailed prefer the recorded failure's words and fall back to a fixed
    // text only when none was noted.
    if (outcome.failure) return DescribeFailure(outcome.failure);
    return outcome.end == JobEnd::kLoginFailed ? Words{"登录失败", "the login failed"}
                                              : Words{"无法读取设备状态页", "the status page could not be read"};
}

Words DescribeHolding(const Outcome& outcome) {
    // Any end other than kRan and kCancelled means the job stopped before writing, so only the
    // reason is given, prefixed "nothing written:".
    if (outcome.end != JobEnd::kRan && outcome.end != JobEnd::kCancelled) {
        const Words why = DescribeEnd(outcome);
        if (why.en.empty()) return {};
        return {"未写入任何内容：" + why.zh, "nothing written: " + why.en};
    }
    // A read-back that found another value says so itself: "sent MAC X, the
    // device holds Y".
    const Cause cause = outcome.failure.cause;
    // Only these three causes make the read-back's description stand in for the generic suffix
    // appended at the end.
    const bool readBackSaysIt = cause == Cause::kMacNotHeld || cause == Cause::kSnNotHeld || cause == Cause::kReadBackFailed;
    Words mac;
    const std::string sent = MacToUpperHex(outcome.macSent);
    // The branches run in priority: a kept MAC, then in doubt with a read-back description, then
    // in doubt from a cut-off write, then written, then failed with another MAC held, then
    // refused.
    if (outcome.macKept) {
        const std::string held = MacToUpperHex(outcome.macKept->mac);
        mac = {"保留设备的 MAC " + held, "MAC " + held + " kept"};
    } else if (outcome.macInDoubt && readBackSaysIt) {
        mac = Join({"MAC " + sent + " 结果不明", "MAC " + sent + " in doubt"}, DescribeFailure(outcome.failure), "：",
                   ": ");
    } else if (outcome.macInDoubt) {
        mac = {"MAC " + sent + " 结果不明（写入被中断）", "MAC " + sent + " in doubt (the write was cut off)"};
    } else if (outcome.mac == Step::kSucceeded) {
        mac = {"MAC " + sent + " 已写入", "MAC " + sent + " written"};
        if (outcome.macReplaced) {
            const std::string old = MacToUpperHex(outcome.macReplaced->mac);
            mac = {mac.zh + "（替换 " + old + "）", mac.en + " (replacing " + old + ")"};
        }
    } else if (outcome.mac == Step::kFailed && cause == Cause::kMacNotHeld) {
        mac = Join({"MAC 未写入", "MAC failed"}, DescribeFailure(outcome.failure), "：", ": ");
    } else if (outcome.mac == Step::kFailed) {
        mac = {"MAC 未写入", "MAC refused"};
    }
    Words sn;
    if (outcome.sn == Step::kSucceeded) sn = {"序列号已写入", "SN written"};
    if (outcome.sn == Step::kFailed) sn = {"序列号未写入", "SN refused"};
    // An SN the device does not hold replaces the plain "SN refused" with the read-back's
    // description.
    if (outcome.sn == Step::kFailed && cause == Cause::kSnNotHeld) {
        sn = Join({"序列号未写入", "SN failed"}, DescribeFailure(outcome.failure), "：", ": ");
    }
    Words holding = Join(mac, sn);
    const bool failed = outcome.mac == Step::kFailed || outcome.sn == Step::kFailed;
    // Refusals are already said by "refused", and read-back causes were handled above, so only
    // other causes get the failure appended here.
    if (failed && outcome.failure && cause != Cause::kRefusedMac && cause != Cause::kRefusedSn && !readBackSaysIt) {
        holding = Join(holding, DescribeFailure(outcome.failure), "：", ": ");
    }
    // A read-back failure already appears inside an in-doubt MAC part; otherwise it is appended,
    // as in "SN refused: <read-back failure>" when only the SN was sent.
    if (failed && cause == Cause::kReadBackFailed && !outcome.macInDoubt) {
        holding = Join(holding, DescribeFailure(outcome.failure), "：", ": ");
    }
    return holding;
}

}  // namespace korvo::provision
