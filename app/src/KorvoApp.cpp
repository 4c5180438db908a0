#include "KorvoApp.h"

#include <csignal>

#include "KorvoDlg.h"
#include "korvo/sdk/DeviceCalls.h"

bool CKorvoApp::InitInstance() {
    // A device that closes its connection while we are still sending must
    // fail that request, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    korvo::sdk::StartLibrary();
    {
        CKorvoDlg dlg;
        dlg.DoModal();
    }
    korvo::sdk::EndLibrary();
    return false;
}
