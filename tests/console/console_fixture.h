#pragma once

#include "server/console/action_rules.h"
#include "server/console/admin_password_dialog.h"
#include "server/console/comment_dialog.h"
#include "server/console/group_name_dialog.h"
#include "server/console/log_list.h"
#include "server/console/main_window.h"
#include "server/console/object_params_dialog.h"
#include "server/console/port_choice_dialog.h"
#include "server/console/project_commands.h"
#include "server/console/server_params_dialog.h"
#include "server/console/status_and_journal.h"
#include "server/console/tree_table_editing.h"
#include "server/console/message_boxes.h"
#include "server/console/program_engine.h"
#include "server/engine/program_port_lists.h"
#include "tests/support/loopback.h"
#include "server/console/qt_main_thread.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QProcess>
#include <QFile>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <deque>
#include <memory>

namespace orvalis::test {

// The refusal of a text with a character that code page 1251, in which the
// program's files keep their texts, cannot hold.
inline QString NotInCodePageMessage(const QString& character) {
    return QString("Недопустимый символ \"%1\": его нет в кодовой странице 1251, в которой сохраняются данные")
        .arg(character);
}

// Message boxes that record what the operator would read and answer the
// questions from a queue (Cancel when the queue is empty).
class ScriptedMessageBoxes : public MessageBoxes {
public:
    struct Shown {
        QString kind;  // "information", "error" or "question"
        QString text;
        QString caption;  // as given; empty for the program's title
    };

    void Information(QWidget*, const QString& text, const QString& caption = QString()) override {
        shown.push_back({"information", text, caption});
    }
    void Error(QWidget*, const QString& text, const QString& caption = QString()) override {
        shown.push_back({"error", text, caption});
    }
    Answer Question(QWidget*, const QString& text) override {
        shown.push_back({"question", text, QString()});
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

// A main thread on the test's event loop, installed for the object's life.
class MainThreadScope {
public:
    MainThreadScope() : main_(std::make_shared<QtMainThread>()) {
        main_->SetAcceptsCalls(true);
        MainThread::Install(main_);
    }
    ~MainThreadScope() {
        MainThread::Install(nullptr);
        main_->SetAcceptsCalls(false);
    }

private:
    std::shared_ptr<QtMainThread> main_;
};

// Shows the window and waits until it is on screen and active (focus only
// reaches widgets of the active window).
// A part of the window (widget, action, dialog) found by its object name,
// as the program's own code names it; a name that is not found fails the
// test where the part is used.
template <typename T>
T* Part(const QObject& form, const char* name) {
    T* part = form.findChild<T*>(QString::fromLatin1(name));
    if (part == nullptr) QTest::qFail(qPrintable(QStringLiteral("no part named ") + name), __FILE__, __LINE__);
    return part;
}

// Status bar panel `index` (0-based), named StatusPanel1 to StatusPanel6.
inline QLabel* StatusPanel(const QObject& form, std::size_t index) {
    const QString name = QStringLiteral("StatusPanel%1").arg(index + 1);
    return Part<QLabel>(form, qPrintable(name));
}

inline bool ShowWindow(QWidget& form) {
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return false;
    form.activateWindow();
    return QTest::qWaitForWindowActive(&form);
}

// Everything a window test needs, in the order the program creates it; the
// window goes first when it ends.
class Console {
public:
    Console() = default;
    // Creates the window (its creation reads the settings file).
    TSDIAppForm& Open() {
        form_ = std::make_unique<TSDIAppForm>(folder.ProgramFile(), engine);
        return *form_;
    }
    TSDIAppForm& Form() { return *form_; }
    // Gives the server an external port and an unknown-object port that
    // nothing listens on yet, so that it can start; returns the external one.
    int ListenOnAFreePort() {
        int port = test::FindFreePort();
        int unknown = test::FindFreePort();
        while (unknown == port) unknown = test::FindFreePort();
        std::lock_guard<std::mutex> guard(PortListLock());
        ExternalPorts->Add(port);
        UnknownObjectsPortList->Add(unknown);
        return port;
    }
    void Close() { form_.reset(); }
    ~Console() { form_.reset(); }

    ScriptedBoxesScope boxes;
    ProgramFolder folder;
    MainThreadScope main;
    ProgramEngine engine;

private:
    std::unique_ptr<TSDIAppForm> form_;
};

}  // namespace orvalis::test
