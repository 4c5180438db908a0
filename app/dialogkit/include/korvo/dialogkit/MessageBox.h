// The one way the program tells the operator of a refused command: a modal
// box captioned with the application's name, with an exclamation icon and an
// OK button. Blocks until the operator presses OK.
//
// Tests replace the presenter to see the texts without a modal loop; the
// previous presenter is returned so that a test can put it back.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace dlgkit {

using MessagePresenter = std::function<void(QWidget* parent, const QString& text)>;

void ShowMessageBox(QWidget* parent, const QString& text);

// An empty presenter restores the built-in one.
MessagePresenter SetMessagePresenter(MessagePresenter presenter);

// A question the operator answers with Yes or No, in a modal box captioned
// like the messages, with a question icon; No is the default button, so that
// Enter does not say yes by accident. Blocks until answered; closing the box
// answers No. Tests replace the presenter the same way.
using QuestionPresenter = std::function<bool(QWidget* parent, const QString& text)>;

bool AskYesNo(QWidget* parent, const QString& text);

QuestionPresenter SetQuestionPresenter(QuestionPresenter presenter);

}  // namespace dlgkit
