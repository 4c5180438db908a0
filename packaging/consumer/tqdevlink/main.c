/* Logs in to a device with the installed TQDevLink and prints its MAC
 * address: proves that the installed header compiles as C on its own and
 * that the installed library links and talks to a device.
 *   tqdevlink_consumer ADDRESS PORT USER PASSWORD */
#define _POSIX_C_SOURCE 200809L
#include <TQDevLink.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;
static uint32_t g_event = 0;

static void OnEvent(uint32_t handle, uint32_t event, void* data, void* user) {
    (void)handle;
    (void)data;
    (void)user;
    pthread_mutex_lock(&g_lock);
    g_event = event;
    pthread_cond_signal(&g_changed);
    pthread_mutex_unlock(&g_lock);
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s ADDRESS PORT USER PASSWORD\n", argv[0]);
        return 2;
    }
    TQ_NET_LoginInfo info;
    memset(&info, 0, sizeof info);
    snprintf(info.szAddress, sizeof info.szAddress, "%s", argv[1]);
    info.nPort = atoi(argv[2]);
    info.nTransport = 1;
    snprintf(info.szUser, sizeof info.szUser, "%s", argv[3]);
    snprintf(info.szPassword, sizeof info.szPassword, "%s", argv[4]);
    info.pfnEvent = OnEvent;

    TQ_NET_Startup();
    const TQ_HANDLE login = TQ_NET_Login(&info);

    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 20;
    pthread_mutex_lock(&g_lock);
    while (g_event == 0) {
        if (pthread_cond_timedwait(&g_changed, &g_lock, &until) != 0) break;
    }
    const uint32_t event = g_event;
    pthread_mutex_unlock(&g_lock);

    int status = 1;
    TQ_NET_NetParam param;
    memset(&param, 0, sizeof param);
    if (event != TQ_NET_EVENT_LOGIN_OK) {
        printf("tqdevlink consumer: login failed (event 0x%x)\n", (unsigned)event);
    } else if (!TQ_NET_GetNetParam(login, 0, &param)) {
        printf("tqdevlink consumer: no network settings\n");
    } else {
        printf("tqdevlink consumer: ok, mac %s\n", param.szMac);
        status = 0;
    }
    TQ_NET_Logout(login);
    TQ_NET_Cleanup();
    return status;
}
