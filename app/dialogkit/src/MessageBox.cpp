/*
 * Keeps one replaceable presenter for messages and one for questions, each a function-local static
 * that starts as the built-in modal box. ShowMessageBox and AskYesNo call whichever is installed.
 */
#include <korvo/dialogkit/MessageBox.h>

#include <QCoreApplication>
#include <QMessageBox>

namespace dlgkit {
namespace {

void ShowModalBox(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.exec();
}

MessagePresenter& Presenter() {
    static MessagePresenter presenter = ShowModalBox;
    return presenter;
}

bool AskModalBox(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    // Escape and the close button answer No, like the default button.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QuestionPresenter& Asker() {
    static QuestionPresenter presenter = AskModalBox;
    return presenter;
}

}  // namespace

bool AskYesNo(QWidget* parent, const QString& text) { return Asker()(parent, text); }

QuestionPresenter SetQuestionPresenter(QuestionPresenter presenter) {
    QuestionPresenter previous = std::move(Asker());
    // Moving the old presenter out first lets it be returned; an empty argument reinstalls the
    // built-in box, so the static is never empty when called.
    Asker() = presenter ? std::move(presenter) : QuestionPresenter(AskModalBox);
    return previous;
}

void ShowMessageBox(QWidget* parent, const QString& text) { Presenter()(parent, text); }

MessagePresenter SetMessagePresenter(MessagePresenter presenter) {
    MessagePresenter previous = std::move(Presenter());
    Presenter() = presenter ? std::move(presenter) : MessagePresenter(ShowModalBox);
    return previous;
}

}  // namespace dlgkit
