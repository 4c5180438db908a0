#include <QApplication>

#include <korvo/version/Version.h>
#include <korvo/window/KorvoApp.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Answered before the window system is touched, so that it works on a
    // machine without a display (a package's smoke check, a script).
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("korvo %s\n", KORVO_VERSION);
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvo"));
    QApplication::setApplicationVersion(QStringLiteral(KORVO_VERSION));
    CKorvoApp app;
    app.InitInstance();
    return 0;
}
