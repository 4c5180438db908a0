/*
 * Reads what devices hold (MAC, SN, model, name) through the engine, writing nothing to them.
 * ReadDevices hands out list indexes from one shared atomic counter to a few threads, the caller
 * among them. ReadOne turns each entry into a request and a job with an empty range, and fills one
 * reading, with a cause and Chinese and English words when the read fails.
 */
#include <korvo/station/DeviceRead.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <korvo/station/DeviceRequest.h>

namespace korvo::station {

namespace {

DeviceReading ReadOne(provision::ProvisionEngine& engine, const DeviceToRead& device) {
    DeviceReading reading;
    // A device without a type is never passed to the engine: its reading says why, with cause
    // kOther.
    if (!device.type) {
        reading.cause = Cause::kOther;
        reading.why = Words{"未选设备类型，无法询问设备", "no device type: the device could not be asked"};
        return reading;
    }
    DeviceRequest request;
    request.type = device.type;
    request.address = device.address;
    request.port = device.port;
    request.user = device.user;
    request.password = device.password;
    request.waits = device.waits;
    // The read uses the job's device fields and waits only: no range is drawn from.
    const korvo::Result<provision::DeviceHolding> held = engine.ReadDevice(MakeJob(request, MacRange{}));
    if (!held) {
        reading.cause = held.Error().cause;
        reading.why = DescribeFault(held.Error());
        return reading;
    }
    reading.read = true;
    reading.mac = ParseMacText(held.Value().mac);
    reading.sn = held.Value().sn;
    reading.model = held.Value().model;
    reading.name = held.Value().name;
    return reading;
}

}  // namespace

std::vector<DeviceReading> ReadDevices(provision::ProvisionEngine& engine, const std::vector<DeviceToRead>& devices,
                                       int atOnce) {
    // Sized up front, so each thread writes only the slots it drew and the vector never
    // reallocates under them.
    std::vector<DeviceReading> readings(devices.size());
    // Each read blocks for its device's waits: a few threads share the list.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t index = next++; index < devices.size(); index = next++) {
            readings[index] = ReadOne(engine, devices[index]);
        }
    };
    // At least one thread and at most one per device: 10 devices with atOnce 4 run the caller plus
    // 3 readers, atOnce 0 runs the caller alone, and an empty list reads nothing.
    const std::size_t threads = std::min(devices.size(), static_cast<std::size_t>(std::max(1, atOnce)));
    std::vector<std::thread> readers;
    for (std::size_t i = 1; i < threads; ++i) readers.emplace_back(work);
    work();
    for (std::thread& reader : readers) reader.join();
    return readings;
}

}  // namespace korvo::station
