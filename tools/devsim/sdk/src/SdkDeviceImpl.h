// The emulated IPC or DVR behind MakeSdkDevice: the device's records and
// the answers to each request. Its connections are SdkSessions.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <korvo/devsim/Device.h>
#include <korvo/devsim/net/TcpServer.h>
#include <korvo/tqwire/TqWire.h>

#include "SdkBehaviour.h"

namespace devsim {

// What one connection has been through.
struct LinkState {
    bool loggedIn = false;
    bool streaming = false;
    int calibrationCommands = 0;
    uint32_t sequence = 0;
    std::chrono::steady_clock::time_point nextFrame;
};

// Thread-safe: the sessions of several loops call it at once.
class SdkDevice final : public Device {
public:
    SdkDevice(const DeviceConfig& config, EventSink sink) : m_state(config), m_sink(std::move(sink)) {}
    ~SdkDevice() override { Stop(); }

    bool Start(std::string* error) override;
    void Stop() override;
    uint16_t Port() const override { return m_server ? m_server->Port() : 0; }
    DeviceConfig State() const override;
    std::vector<std::string> RequestLog() const override;

    // For the sessions. Fixed once started.
    const Behaviour& Behaviours() const { return m_behaviour; }
    const std::string& Address() const { return m_state.address; }
    // Answers one whole request on the connection `s` and logs it.
    tqwire::Frame Answer(LinkState& s, const tqwire::Frame& request);
    // Logs a request that the silent behaviour leaves unanswered.
    void Ignore(const tqwire::Frame& request);
    // Logs `entry` and reports it.
    void Record(const std::string& entry);
    // Reports, without logging, that a request arrived and is held before
    // its answer (slow_ms): a test then knows the device has it. Named by no
    // command, so that a wait for a command's answer does not take it.
    void ReportHeld() { Tell("a request held"); }

private:
    void Tell(const std::string& event);
    // Answers one well-formed request; *entry describes it for the log.
    uint16_t Handle(LinkState& s, const tqwire::Frame& request, std::vector<uint8_t>* reply, std::string* entry);
    uint16_t Login(LinkState& s, const std::vector<uint8_t>& p, std::string* entry);
    uint16_t SetNetParam(const std::vector<uint8_t>& p, std::string* entry);
    uint16_t SetP2P(const std::vector<uint8_t>& p, std::string* entry);
    uint16_t Ptz(LinkState& s, const std::vector<uint8_t>& p, std::string* entry);
    std::vector<uint8_t> NetParamBytes() const;
    std::vector<uint8_t> P2PBytes() const;
    std::vector<uint8_t> DeviceInfoBytes() const;

    mutable std::mutex m_mutex;  // m_state, m_log
    DeviceConfig m_state;
    std::vector<std::string> m_log;
    const EventSink m_sink;
    Behaviour m_behaviour;
    std::unique_ptr<TcpServer> m_server;
};

}  // namespace devsim
