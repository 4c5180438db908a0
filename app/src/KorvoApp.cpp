#include <korvo/window/KorvoApp.h>

#include <csignal>

#include <korvo/window/KorvoDlg.h>
#include <korvo/station/Vocabulary.h>

bool CKorvoApp::InitInstance() {
    // A device that closes its connection while we are still sending must
    // fail that request, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    korvo::station::StartLibrary();
    {
        CKorvoDlg dlg;
        dlg.DoModal();
    }
    korvo::station::EndLibrary();
    return false;
}
