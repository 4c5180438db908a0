// Between the engine and a front end: passes every question and every piece
// of news on, and keeps the one rule the engine leaves to the station that a
// press answered No at the rework question (the device keeps its MAC, none
// is sent) still leaves a row in the ledger, as every press does.
//
// Thread-safe: the engine's jobs ask and end at once.
#pragma once

#include <map>
#include <mutex>

#include <korvo/core/PressLog.h>
#include <korvo/station/Vocabulary.h>

namespace korvo::station {

class PressRecorder : public Operator, public Listener {
public:
    // All must outlive this object.
    PressRecorder(Operator& op, Listener& listener, PressLog& log) : m_operator(op), m_listener(listener), m_log(log) {}

    bool ConfirmSnOnOtherDevice(const SnQuestion& question) override {
        return m_operator.ConfirmSnOnOtherDevice(question);
    }
    bool ReplaceHeldMac(const ReworkQuestion& question) override;

    void OnOutcome(const Outcome& outcome) override;
    void OnJobNews(const JobNews& news) override { m_listener.OnJobNews(news); }
    void OnSdkEvent(uint32_t handle, uint32_t event) override { m_listener.OnSdkEvent(handle, event); }
    void OnCalibration(CalibrationNews news) override { m_listener.OnCalibration(news); }
    void OnPreviewFrame(const PreviewFrame& frame) override { m_listener.OnPreviewFrame(frame); }

private:
    Operator& m_operator;
    Listener& m_listener;
    PressLog& m_log;
    std::mutex m_mutex;
    std::map<JobId, DeviceIdentity> m_kept;  // guarded by m_mutex: jobs whose device keeps its MAC
};

}  // namespace korvo::station
