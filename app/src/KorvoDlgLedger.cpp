// The window's side of the ledger: the message when it cannot be used, the
// MACs a press passed over, and the question before an SN goes to a second
// device. Every text is given in Chinese and English, like the window's own.
#include <korvo/window/KorvoDlg.h>
#include <korvo/dialogkit/MessageBox.h>

namespace {

using korvo::ledger::Attempt;
using korvo::ledger::Outcome;
using korvo::ledger::SkippedMac;

// More than this many skipped MACs are summed up in one line.
constexpr size_t kSkippedListed = 8;

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Where a row's device was: "192.168.1.88:80" and the MAC it reported.
QString DeviceText(const Attempt& row) {
    QString text = Text(row.device.address) + ":" + QString::number(row.device.port);
    if (row.device.reportedMac) text += " " + Text(korvo::MacToUpperHex(*row.device.reportedMac));
    return text;
}

struct Why {
    const char16_t* chinese;
    const char16_t* english;
};
Why WhyUsed(Outcome outcome) {
    switch (outcome) {
    case Outcome::kWritten:
        return {u"已写入设备", u"written to a device"};
    case Outcome::kInDoubt:
        return {u"结果不明，请用 korvo-ledger in-doubt 核实", u"in doubt, check it with korvo-ledger in-doubt"};
    default:
        return {u"正由另一次设置使用", u"being written by another press"};
    }
}

}  // namespace

void CKorvoDlg::OpenLedger() {
    const auto opened = m_pLedgerMacs->Open();
    if (opened) return;
    dlgkit::ShowMessageBox(
        this, QStringLiteral(u"MAC 地址账本无法使用，不会写入 MAC 地址；只写序列号仍可使用。\n"
                             u"The MAC ledger cannot be used, so no MAC address will be written; SN-only jobs "
                             u"still work.\n%1")
                  .arg(Text(opened.Error().message)));
}

void CKorvoDlg::TellSkippedMacs() {
    const std::vector<SkippedMac> skipped = m_pLedgerMacs->TakeSkipped();
    if (skipped.empty()) return;
    QString chinese, english;
    for (size_t i = 0; i < skipped.size() && i < kSkippedListed; ++i) {
        const SkippedMac& mac = skipped[i];
        const Why why = WhyUsed(mac.because);
        const QString macText = Text(korvo::MacToUpperHex(mac.mac));
        const QString when = Text(mac.since) + ", " + Text(mac.station);
        chinese += QStringLiteral(u"%1（%2，%3）\n").arg(macText, QString::fromUtf16(why.chinese), when);
        english += QStringLiteral(u"%1 (%2, %3)\n").arg(macText, QString::fromUtf16(why.english), when);
    }
    if (skipped.size() > kSkippedListed) {
        const QString more = QString::number(skipped.size() - kSkippedListed);
        chinese += QStringLiteral(u"另有 %1 个\n").arg(more);
        english += QStringLiteral(u"and %1 more\n").arg(more);
    }
    dlgkit::ShowMessageBox(this, QStringLiteral(u"以下 MAC 地址已经用过，已跳过：\n%1\n"
                                                u"These MAC addresses were used before and were skipped:\n%2")
                                     .arg(chinese, english.trimmed()));
}

bool CKorvoDlg::AskSnConfirmation(const std::string& sn, const Attempt& earlier) {
    const bool written = earlier.outcome == Outcome::kWritten;
    const QString text =
        QStringLiteral(u"序列号 %1 %2另一台设备（%3，%4）。\n确定还要写入这台设备吗？\n\n"
                       u"The SN %1 %5 another device (%3, %4).\nWrite it to this device as well?")
            .arg(Text(sn), written ? QStringLiteral(u"已写入") : QStringLiteral(u"可能已写入"), DeviceText(earlier),
                 Text(earlier.time),
                 written ? QStringLiteral("was already written to") : QStringLiteral("may already be on"));
    const std::shared_ptr<SnQuestion> question = m_pSnQuestion;
    {
        std::lock_guard<std::mutex> lock(question->mutex);
        if (question->windowClosing) return false;
        question->answer.reset();
    }
    // The box runs on the window's thread; this one (the engine's) waits.
    QMetaObject::invokeMethod(
        this,
        [this, question, text] {
            const bool yes = !m_bDestroyed && dlgkit::AskYesNo(this, text);
            std::lock_guard<std::mutex> lock(question->mutex);
            question->answer = yes;
            question->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(question->mutex);
    question->changed.wait(lock, [&] { return question->answer.has_value() || question->windowClosing; });
    return question->answer.value_or(false);
}

void CKorvoDlg::ReleaseSnQuestion() {
    std::lock_guard<std::mutex> lock(m_pSnQuestion->mutex);
    m_pSnQuestion->windowClosing = true;
    m_pSnQuestion->changed.notify_all();
}

void CKorvoDlg::SettleSn(const korvo::provision::Outcome& outcome) {
    using korvo::provision::Step;
    m_pLedgerMacs->SettleSn(outcome.sn == Step::kNotRun ? std::nullopt
                                                        : std::optional<bool>(outcome.sn == Step::kSucceeded));
}
