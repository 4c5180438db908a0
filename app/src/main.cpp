#include <QApplication>

#include <korvo/window/KorvoApp.h>

// Creates the Qt application, then runs the main dialog through the app object until it closes.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvo"));
    CKorvoApp app;
    app.InitInstance();
    return 0;
}
