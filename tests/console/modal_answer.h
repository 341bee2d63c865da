#pragma once

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>

namespace orvalis::test {

// What became of an answer to a modal dialog, read once the dialog closed.
struct ModalAnswer {
    bool due = false;       // the event loop turned while the dialog was to be open
    bool answered = false;  // the dialog was shown and the answer ran
    bool leftOpen = false;  // the answer left the dialog open: it was rejected
};

// Runs `answer` inside the modal loop of `dialog` once it is open (on the
// next turn of the event loop); a dialog the answer leaves open is rejected.
inline std::shared_ptr<ModalAnswer> AnswerWhenOpen(QDialog* dialog, std::function<void()> answer) {
    auto outcome = std::make_shared<ModalAnswer>();
    QTimer::singleShot(0, dialog, [dialog, answer = std::move(answer), outcome] {
        outcome->due = true;
        if (!dialog->isVisible()) return;
        outcome->answered = true;
        answer();
        if (dialog->isVisible()) {
            outcome->leftOpen = true;
            dialog->reject();
        }
    });
    return outcome;
}

}  // namespace orvalis::test
