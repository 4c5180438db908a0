#include "PressRecorder.h"

namespace korvo::station {

bool PressRecorder::ReplaceHeldMac(const ReworkQuestion& question) {
    const bool replace = m_operator.ReplaceHeldMac(question);
    if (!replace) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_kept[question.job] = question.device;
    }
    return replace;
}

void PressRecorder::OnOutcome(const Outcome& outcome) {
    std::optional<DeviceIdentity> device;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (auto it = m_kept.find(outcome.job); it != m_kept.end()) {
            device = std::move(it->second);
            m_kept.erase(it);
        }
    }
    // An SN that ran has its own row; a kept press without one gets this,
    // before the front end hears of the outcome.
    if (device && outcome.macKept && outcome.sn == Step::kNotRun) {
        FailedPress press;
        press.forMac = true;
        press.cause = "kept: the device holds " + MacToUpperHex(outcome.macKept->mac) +
                      " of the range (written " + outcome.macKept->time + " at " + outcome.macKept->address +
                      "); on the operator's word no MAC was sent";
        m_log.RecordFailedPress(*device, press);
    }
    m_listener.OnOutcome(outcome);
}

}  // namespace korvo::station
