/*
 * Adapts EmulatedPrinter to the fleet's Device interface. Start copies the fault, slow_ms and
 * labels behaviour keys into the printer before it starts listening. RequestLog reports the labels
 * printed so far.
 */
#include <korvo/devsim/printer/PrinterDevice.h>

#include <cstdlib>

#include <korvo/devsim/printer/EmulatedPrinter.h>

namespace devsim {
namespace {

class PrinterDevice : public Device {
public:
    PrinterDevice(DeviceConfig config, EventSink sink) : m_config(std::move(config)), m_sink(std::move(sink)) {}
    ~PrinterDevice() override { Stop(); }

    // An unknown fault name fails before any socket is opened; with no fault key the printer runs
    // under kNone.
    bool Start(std::string* error) override {
        PrinterFault fault = PrinterFault::kNone;
        const auto named = m_config.behaviour.find("fault");
        if (named != m_config.behaviour.end() && !ParsePrinterFault(named->second, &fault)) {
            *error = "unknown printer fault " + named->second;
            return false;
        }
        if (auto slow = m_config.behaviour.find("slow_ms"); slow != m_config.behaviour.end()) {
            // atoi gives 0 for text with no leading digits, and a 0 ms delay makes StatusAnswer
            // skip its sleep.
            m_printer.SetSlowness(std::chrono::milliseconds(std::atoi(slow->second.c_str())));
        }
        if (auto folder = m_config.behaviour.find("labels"); folder != m_config.behaviour.end()) {
            m_printer.SetLabelFolder(folder->second);
        }
        // The wrapper adds the device's name to each event. The destructor's Stop joins the
        // printer thread before m_config and m_sink go away.
        if (m_sink) m_printer.SetEventSink([this](const std::string& event) { m_sink(m_config.name, event); });
        m_printer.SetFault(fault);
        return m_printer.Start(m_config.address, m_config.port, error);
    }
    void Stop() override { m_printer.Stop(); }
    uint16_t Port() const override { return m_printer.Port(); }
    // Returns the config as given, not any fault set on the printer later.
    DeviceConfig State() const override { return m_config; }
    std::vector<std::string> RequestLog() const override { return m_printer.Labels(); }

private:
    DeviceConfig m_config;
    EventSink m_sink;
    EmulatedPrinter m_printer;
};

}  // namespace

// The same three keys Start reads.
const std::set<std::string>& PrinterBehaviourKeys() {
    static const std::set<std::string> keys = {"fault", "slow_ms", "labels"};
    return keys;
}

std::unique_ptr<Device> MakePrinterDevice(const DeviceConfig& config, EventSink sink) {
    return std::make_unique<PrinterDevice>(config, std::move(sink));
}

}  // namespace devsim
