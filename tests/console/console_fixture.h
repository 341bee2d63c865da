#pragma once

#include "server/console/message_boxes.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <memory>

namespace orvalis::testing {

// Message boxes that record what the operator would read and answer the
// questions from a queue (Cancel when the queue is empty).
class ScriptedMessageBoxes : public MessageBoxes {
public:
    struct Shown {
        QString kind;  // "information", "error" or "question"
        QString text;
    };

    void Information(QWidget*, const QString& text) override { shown.push_back({"information", text}); }
    void Error(QWidget*, const QString& text) override { shown.push_back({"error", text}); }
    Answer Question(QWidget*, const QString& text) override {
        shown.push_back({"question", text});
        if (answers.empty()) return Answer::Cancel;
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }

    std::deque<Shown> shown;
    std::deque<Answer> answers;
};

// Installs scripted message boxes for the lifetime of the object.
class ScriptedBoxesScope {
public:
    ScriptedBoxesScope() {
        auto boxes = std::make_unique<ScriptedMessageBoxes>();
        boxes_ = boxes.get();
        previous_ = MessageBoxes::Install(std::move(boxes));
    }
    ~ScriptedBoxesScope() { MessageBoxes::Install(std::move(previous_)); }
    ScriptedMessageBoxes& operator*() { return *boxes_; }
    ScriptedMessageBoxes* operator->() { return boxes_; }

private:
    ScriptedMessageBoxes* boxes_;
    std::unique_ptr<MessageBoxes> previous_;
};

// A folder that plays the program's folder: the settings file and the
// default project lie in it.
class ProgramFolder {
public:
    ProgramFolder() { dir_.setAutoRemove(true); }
    QString Path() const { return dir_.path(); }
    QString ProgramFile() const { return dir_.filePath("orvalis"); }
    QString File(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

}  // namespace orvalis::testing
