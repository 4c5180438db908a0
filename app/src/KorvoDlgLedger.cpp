// The window's side of the ledger: the message at start when it cannot be
// used or holds MACs in doubt, a range shared by stations in the MAC rows
// and its lock, the MACs a press passed over, and the
// questions before an SN goes to a second device or a device that holds a
// MAC of the range gets another. Every text is given in Chinese and
// English, like the window's own.
#include <QLineEdit>

#include <korvo/window/KorvoDlg.h>
#include <korvo/window/Resource.h>
#include <korvo/dialogkit/MessageBox.h>
#include <korvo/core/Ipv4.h>

namespace {

using korvo::SkippedAddress;
using korvo::UsedBy;

// More than this many skipped MACs are summed up in one line.
constexpr size_t kSkippedListed = 8;

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Both members point at string literals, so a Why can be returned by value and kept for as long as
// needed without owning any text.
struct Why {
    const char16_t* chinese;
    const char16_t* english;
};
// UsedBy::kTaken breaks out of the switch and shares the final return with any value the switch
// does not name, so every skipped MAC gets some reason text.
Why WhyUsed(UsedBy because) {
    switch (because) {
    case UsedBy::kWritten:
        return {u"已写入设备", u"written to a device"};
    case UsedBy::kInDoubt:
        return {u"结果不明，请用 korvo-ledger in-doubt 核实", u"in doubt, check it with korvo-ledger in-doubt"};
    case UsedBy::kTaken:
        break;
    }
    return {u"正由另一次设置使用", u"being written by another press"};
}

// "192.168.1.88:80 (00:11:22:33:44:55)": the device as the question names it.
QString DeviceText(const korvo::DeviceIdentity& device) {
    QString text = Text(korvo::FormatIpv4(device.address)) + ":" + Text(device.port);
    if (!device.reportedMac.empty()) text += " (" + Text(device.reportedMac) + ")";
    return text;
}

}  // namespace

// On failure only the message is shown and the method returns, so the range rows, the shared range
// and the in-doubt check are all left untouched.
void CKorvoDlg::OpenLedger() {
    const auto opened = m_pStation->OpenLedger();
    if (!opened) {
        dlgkit::ShowMessageBox(
            this, QStringLiteral(u"MAC 地址账本无法使用，不会写入 MAC 地址；只写序列号仍可使用。\n"
                                 u"The MAC ledger cannot be used, so no MAC address will be written; SN-only jobs "
                                 u"still work.\n%1")
                      .arg(Text(opened.Error().message)));
        return;
    }
    // Opening moves a begin left on used MACs (a power cut) past them.
    m_macBegin = m_pStation->LoadSettings().macBegin;
    // ShowSharedRange comes after ShowRange: it sets the MAC rows read-only and, when a shared
    // range exists, writes that range's octets into them.
    ShowRange();
    ShowSharedRange();
    const korvo::station::InDoubtSummary doubt = m_pStation->InDoubt();
    // No in-doubt MACs means no message at all; otherwise the count and the oldest time fill %1
    // and %2 in both languages.
    if (doubt.count == 0) return;
    dlgkit::ShowMessageBox(
        this, QStringLiteral(u"账本中有 %1 个 MAC 地址结果不明（自 %2 起）：不知道设备是否已收到，不会再分配。\n"
                             u"请查看对应设备后用 korvo-ledger in-doubt 列出，用 korvo-ledger resolve MAC written|free "
                             u"逐个处理。\n"
                             u"The ledger holds %1 MAC address(es) in doubt since %2: nobody knows whether their "
                             u"device took them, so they are not handed out again.\nList them with korvo-ledger "
                             u"in-doubt, look at each device, and settle each with korvo-ledger resolve MAC "
                             u"written|free.")
                  .arg(doubt.count)
                  .arg(Text(doubt.oldest)));
}

// The form's own range is kept as it is (Account.ini keeps it), only not
// shown while the database hands the MACs out.
void CKorvoDlg::ShowSharedRange() {
    const std::optional<korvo::station::TakeRange> shared = m_pStation->SharedRange();
    // Kept so other code can tell whether the rows show the database range rather than the form's
    // own.
    m_bSharedRange = shared.has_value();
    for (const int* ids : {kBeginMacIds, kEndMacIds}) {
        // Six octet fields per row; both the begin and end rows become read-only together, or
        // editable together when no shared range exists.
        for (int i = 0; i < 6; ++i) GetDlgItemAs<QLineEdit>(ids[i])->setReadOnly(m_bSharedRange);
    }
    if (!shared) return;
    MacAddress begin = shared->from;
    MacAddress end = shared->end;
    ExchangeOctets(kBeginMacIds, begin, false);
    ExchangeOctets(kEndMacIds, end, false);
}

void CKorvoDlg::LockSharedRange(bool locked) {
    // The same two-language box is used for both directions; on failure the verb is chosen by
    // `locked` and the station's error message is appended.
    const auto done = m_pStation->LockSharedRange(locked);
    if (!done) {
        dlgkit::ShowMessageBox(this, QStringLiteral(u"共享 MAC 范围未能%1。\nThe shared MAC range could not be %2: %3")
                                         .arg(locked ? QStringLiteral(u"锁定") : QStringLiteral(u"解锁"),
                                              locked ? QStringLiteral("locked") : QStringLiteral("unlocked"),
                                              Text(done.Error().message)));
        return;
    }
    dlgkit::ShowMessageBox(
        this, locked ? QStringLiteral(u"共享 MAC 范围已锁定：任何工位都不再从中取 MAC 地址。\n"
                                      u"The shared MAC range is locked: no station takes MAC addresses from it.")
                     : QStringLiteral(u"共享 MAC 范围已解锁。\nThe shared MAC range is unlocked."));
}

// At most kSkippedListed MACs are listed one per line; for example 11 skipped gives 8 lines and
// then "and 3 more".
void CKorvoDlg::TellSkippedMacs(const korvo::station::Outcome& outcome) {
    const std::vector<SkippedAddress>& skipped = outcome.skipped;
    if (skipped.empty()) return;
    QString chinese, english;
    for (size_t i = 0; i < skipped.size() && i < kSkippedListed; ++i) {
        const SkippedAddress& mac = skipped[i];
        const Why why = WhyUsed(mac.because);
        const QString macText = Text(korvo::MacToUpperHex(mac.mac));
        // Each line tells when the MAC was marked used and by which station, after the reason.
        const QString when = Text(mac.since) + ", " + Text(mac.station);
        chinese += QStringLiteral(u"%1（%2，%3）\n").arg(macText, QString::fromUtf16(why.chinese), when);
        english += QStringLiteral(u"%1 (%2, %3)\n").arg(macText, QString::fromUtf16(why.english), when);
    }
    if (skipped.size() > kSkippedListed) {
        const QString more = QString::number(skipped.size() - kSkippedListed);
        chinese += QStringLiteral(u"另有 %1 个\n").arg(more);
        english += QStringLiteral(u"and %1 more\n").arg(more);
    }
    // Each Chinese line ends in a newline, so a blank line separates the two blocks; the English
    // block is trimmed so the box does not end on an empty line.
    dlgkit::ShowMessageBox(this, QStringLiteral(u"以下 MAC 地址已经用过，已跳过：\n%1\n"
                                                u"These MAC addresses were used before and were skipped:\n%2")
                                     .arg(chinese, english.trimmed()));
}

bool CKorvoDlg::AskSnOnOtherDevice(const korvo::station::SnQuestion& question) {
    const korvo::EarlierSn& earlier = question.earlier;
    // The earlier device is named by its address, with its reported MAC added only when one is
    // known.
    QString where = Text(earlier.address);
    if (!earlier.reportedMac.empty()) where += " " + Text(earlier.reportedMac);
    const QString text =
        QStringLiteral(u"序列号 %1 %2另一台设备（%3，%4）。\n确定还要写入这台设备吗？\n\n"
                       u"The SN %1 %5 another device (%3, %4).\nWrite it to this device as well?")
            .arg(Text(question.sn), earlier.written ? QStringLiteral(u"已写入") : QStringLiteral(u"可能已写入"), where,
                 Text(earlier.time),
                 earlier.written ? QStringLiteral("was already written to") : QStringLiteral("may already be on"));
    // True means the operator chose to write the SN to this device as well.
    return dlgkit::AskYesNo(this, text);
}

bool CKorvoDlg::AskReplaceHeldMac(const korvo::station::ReworkQuestion& question) {
    const korvo::WrittenMac& held = question.held;
    const QString mac = Text(korvo::MacToUpperHex(held.mac));
    const QString text =
        QStringLiteral(u"设备 %1 已有本范围的 MAC %2（%3 于 %4 写入）。\n要写入新的 MAC 吗？"
                       u"选“否”保留原 MAC，不写 MAC（序列号照常写入）。\n\n"
                       u"The device %1 already holds MAC %2 of the range (written %3 at %4).\nGive it a new MAC? "
                       u"No keeps its MAC and sends none (the SN is still written); Yes uses up a new address and "
                       u"records %2 as replaced.")
            .arg(DeviceText(question.device), mac, Text(held.time), Text(held.address));
    // True means a new MAC is used up and the held one recorded as replaced; false keeps the held
    // MAC and still writes the SN.
    return dlgkit::AskYesNo(this, text);
}
