#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace orvalis {

// Every message box of the console goes through this interface, so that a
// test can read what the operator would be shown and answer it.
class MessageBoxes {
public:
    enum class Answer { Ok, Cancel };

    MessageBoxes() = default;
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;
    virtual ~MessageBoxes();

    // An information box with one OK button. Main thread only. An empty
    // caption gives the program's title ("Ошибка" for an error box).
    virtual void Information(QWidget* parent, const QString& text, const QString& caption = QString()) = 0;
    // An error box with one OK button. Main thread only.
    virtual void Error(QWidget* parent, const QString& text, const QString& caption = QString()) = 0;
    // An information box with OK and Cancel; closing it counts as Cancel.
    virtual Answer Question(QWidget* parent, const QString& text) = 0;

    // The boxes the console shows; QMessageBox-based unless a test installed
    // its own. Installing returns the previous one.
    static MessageBoxes& Current();
    static std::unique_ptr<MessageBoxes> Install(std::unique_ptr<MessageBoxes> boxes);
};

// Modal QMessageBox dialogs with Russian button texts.
class WidgetMessageBoxes : public MessageBoxes {
public:
    void Information(QWidget* parent, const QString& text, const QString& caption = QString()) override;
    void Error(QWidget* parent, const QString& text, const QString& caption = QString()) override;
    Answer Question(QWidget* parent, const QString& text) override;
};

}  // namespace orvalis
