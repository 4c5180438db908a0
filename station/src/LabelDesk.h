// Between the engine and the front end, beside PressRecorder: passes every
// piece of news on, and queues a label for each unit whose outcome earns one
// (EarnsLabel) when a printer is set. The SN and type of a job come from the
// job itself (Expect), which the station hands over right after the job
// starts: an outcome that comes first waits for it.
//
// Thread-safe: outcomes come on the engine's threads.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <korvo/station/Labels.h>

namespace korvo::station {

class LabelDesk : public Listener {
public:
    // `next`, `news` (may be null) must outlive this object. `stationName`
    // and `rangeName` are asked as each job starts (Expect), for its label.
    LabelDesk(const std::string& settingsPath, Listener& next, LabelListener* news,
              std::function<std::string()> stationName, std::function<std::string()> rangeName);
    ~LabelDesk() override;

    bool PrinterSet() const { return m_spooler != nullptr; }
    // Why labels cannot be printed though a printer is set; empty when they can.
    const std::string& Problem() const { return m_problem; }
    const LabelSettings& Settings() const { return m_settings; }

    // What job `job` sends: its SN as the job holds it, and its device type.
    void Expect(JobId job, std::u16string_view sn, std::string type);

    // Queues `fields`' label, on disk when it returns; false with `error`
    // set when it cannot be. (A unit's label after its outcome is posted
    // instead, written by the spooler's thread within its next round.)
    bool Print(const LabelFields& fields, std::string* error);
    // The labels queued, when a printer is set.
    label::LabelQueue* Queue() { return m_queue.get(); }
    void Retry();
    bool WaitUntilNoneWaiting(std::chrono::milliseconds wait);
    // The label queued for `job`'s unit, of the last few jobs.
    std::optional<LabelFields> MadeFor(JobId job);

    void OnOutcome(const Outcome& outcome) override;
    void OnJobNews(const JobNews& news) override { m_next.OnJobNews(news); }
    void OnSdkEvent(uint32_t handle, uint32_t event) override { m_next.OnSdkEvent(handle, event); }
    void OnCalibration(CalibrationNews news) override { m_next.OnCalibration(news); }
    void OnPreviewFrame(const PreviewFrame& frame) override { m_next.OnPreviewFrame(frame); }

private:
    struct Expected {
        std::string sn;
        std::string type;
        std::string station;  // the names as the job started
        std::string range;
    };
    void Label(const Outcome& outcome, const Expected& job);
    enum class Durability {
        kOnDisk,  // in the queue's file when the call returns
        kPosted,  // written by the spooler's thread before it is sent
    };
    bool Queue(const LabelFields& fields, Durability durability, std::string* error);
    void Tell(const LabelNews& news);
    // The station's and the range's names for a label.
    std::pair<std::string, std::string> Names();

    const std::string m_settingsPath;
    Listener& m_next;
    LabelListener* m_news;
    std::function<std::string()> m_stationName;
    std::function<std::string()> m_rangeName;
    LabelSettings m_settings;
    std::string m_template;
    std::string m_problem;
    std::mutex m_mutex;
    std::map<JobId, Expected> m_expected;  // guarded by m_mutex: jobs started whose outcome has not come
    // guarded by m_mutex: jobs that ended before their Expect, with the outcome
    // when it earns a label
    std::map<JobId, std::optional<Outcome>> m_early;
    std::map<JobId, LabelFields> m_made;  // guarded by m_mutex: the last kMadeKept labels queued
    // guarded by m_mutex: the names as last read, and the settings file's
    // time of change then
    std::string m_station;
    std::string m_range;
    std::filesystem::file_time_type m_namesStamp;
    std::unique_ptr<label::LabelQueue> m_queue;
    std::unique_ptr<label::LabelSpooler> m_spooler;  // last: its thread uses the rest
};

}  // namespace korvo::station
