// The operator's answers as the command line gave them: a batch runs alone,
// so every question has its answer before the first device is touched.
#pragma once

#include <atomic>

#include <korvo/station/Vocabulary.h>

namespace korvo::cli {

class FlagOperator : public station::Operator {
public:
    // `replaceHeldMac`: --rework new (else keep). `sendSnAnyway`:
    // --sn-on-other-device write (else skip, the careful answer).
    FlagOperator(bool replaceHeldMac, bool sendSnAnyway)
        : m_replaceHeldMac(replaceHeldMac), m_sendSnAnyway(sendSnAnyway) {}

    bool ConfirmSnOnOtherDevice(const station::SnQuestion&) override { return m_sendSnAnyway; }
    bool ReplaceHeldMac(const station::ReworkQuestion&) override { return m_replaceHeldMac; }

private:
    const bool m_replaceHeldMac;
    const bool m_sendSnAnyway;
};

}  // namespace korvo::cli
