// A login through TQDevLink itself, for benchmarks: LogIn starts it as
// admin/admin and waits (at most 5 s) for its event, which `wait.event`
// then holds (0: none came).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <TQDevLink.h>

namespace benchfigures {

struct LoginWait {
    std::mutex m;
    std::condition_variable cv;
    uint32_t event = 0;
    static void Callback(uint32_t, uint32_t code, void*, void* user) {
        auto* w = static_cast<LoginWait*>(user);
        std::lock_guard<std::mutex> lock(w->m);
        w->event = code;
        w->cv.notify_all();
    }
};

inline TQ_HANDLE LogIn(const char* address, uint16_t port, LoginWait& wait) {
    TQ_NET_LoginInfo info;
    std::memset(&info, 0, sizeof info);
    std::snprintf(info.szAddress, sizeof info.szAddress, "%s", address);
    info.nPort = port;
    info.nTransport = 1;
    std::snprintf(info.szUser, sizeof info.szUser, "admin");
    std::snprintf(info.szPassword, sizeof info.szPassword, "admin");
    info.pUserData = &wait;
    info.pfnEvent = &LoginWait::Callback;
    const TQ_HANDLE login = TQ_NET_Login(&info);
    std::unique_lock<std::mutex> lock(wait.m);
    wait.cv.wait_for(lock, std::chrono::seconds(5), [&] { return wait.event != 0; });
    return login;
}

}  // namespace benchfigures
