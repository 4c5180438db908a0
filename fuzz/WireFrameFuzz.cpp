// The wire protocol's frame reader on any byte stream, as a device reads
// requests (small bound) and as the library reads replies and pushes (large
// bound): every frame it accepts is exactly the bytes it consumed.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include <korvo/tqwire/TqWire.h>

namespace {

// Reads frames from a socket that holds `bytes` and then the peer's close.
void ReadAll(std::string_view bytes, std::uint32_t maxPayload) {
    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    // The socket's buffer holds any input the fuzzer makes (a few hundred
    // kilobytes); larger ones are cut, which costs nothing in coverage.
    const int buffer = 1 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const ssize_t sent = ::send(fds[0], bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    const std::size_t stream = sent > 0 ? static_cast<std::size_t>(sent) : 0;
    ::close(fds[0]);

    std::size_t consumed = 0;
    while (true) {
        tqwire::Frame frame;
        const tqwire::IoError error =
            tqwire::ReadFrame(fds[1], &frame, maxPayload, tqwire::Deadline::In(std::chrono::seconds(5)), -1);
        if (error != tqwire::IoError::kNone) {
            FUZZ_CHECK(error != tqwire::IoError::kTimeout && error != tqwire::IoError::kSystem);
            break;
        }
        FUZZ_CHECK(frame.payload.size() <= maxPayload);
        std::vector<std::uint8_t> encoded = tqwire::EncodeHeader(frame.kind, frame.command, frame.status,
                                                                 static_cast<std::uint32_t>(frame.payload.size()));
        encoded.insert(encoded.end(), frame.payload.begin(), frame.payload.end());
        FUZZ_CHECK(consumed + encoded.size() <= stream);
        // Bytes 10 and 11 are reserved and ignored on receipt.
        std::string expected(bytes.substr(consumed, encoded.size()));
        expected[10] = expected[11] = '\0';
        FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()) == expected);
        consumed += encoded.size();
    }
    ::close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ReadAll(bytes, tqwire::kMaxRequestPayload);
    ReadAll(bytes, tqwire::kMaxPayload);
    return 0;
}
