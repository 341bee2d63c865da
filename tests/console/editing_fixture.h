#pragma once

// What the tests of the window's commands share: objects placed as the
// project file places them, rows found by caption, focus given and waited
// for, and the enabled state of the rule-governed commands as one text.

#include "console_fixture.h"
#include "server/console/file_dialogs.h"
#include "server/console/object_table_model.h"
#include "server/console/project_tree_widget.h"
#include "server/engine/default_password.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "tests/support/object_builders.h"
#include "tests/support/port_lists.h"

#include <QAction>
#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalis::test {

// The names of the objects of a group list, in list order.
inline QStringList ListNames(TTreeNode* group) {
    QStringList names;
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    for (TTreeNodeData* object : group->Data()->Items()) names << QString::fromStdString(object->Name());
    return names;
}

// The group node of `path` ("A\\B"), the project root for the empty path;
// nullptr when there is none.
inline TTreeNode* Group(TSDIAppForm& form, const std::string& path) {
    TTreeNode* current = nullptr;
    form.ProjectTree().ForEach([&](TreeWidgetNode* n) {
        if (n->StateIndex() == siProject && current == nullptr) current = n;
    });
    std::size_t start = 0;
    while (current != nullptr && start < path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        current = form.ProjectTree().FindChild(current, path.substr(start, end - start));
        start = end + 1;
    }
    return current;
}

inline QStringList TableCaptions(TSDIAppForm& form) {
    QStringList captions;
    for (int i = 0; i < form.TableModel()->Count(); ++i) captions << form.TableModel()->At(i).caption;
    return captions;
}

// Selects the first table row with `caption` (waiting for the refresh to
// show it); false when it does not come.
inline bool SelectRow(TSDIAppForm& form, const QString& caption) {
    if (!QTest::qWaitFor([&] { return TableCaptions(form).contains(caption); }, 10000)) return false;
    Part<QTableView>(form, "ListView1")->selectRow(static_cast<int>(TableCaptions(form).indexOf(caption)));
    return form.SelectedRow() >= 0 && form.TableModel()->At(form.SelectedRow()).caption == caption;
}

inline bool Focus(QWidget* widget) {
    // A modal dialog that has closed may leave the window inactive.
    QWidget* window = widget->window();
    if (!window->isActiveWindow()) {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window)) return false;
    }
    widget->setFocus(Qt::OtherFocusReason);
    return QTest::qWaitFor([&] { return QApplication::focusWidget() == widget; }, 10000);
}

// Types `text` into `widget` key by key, as a keyboard would (QTest's own
// typing knows Latin-1 only).
inline void Type(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        const auto key = c.isLetterOrNumber() && c.unicode() < 0x80 ? Qt::Key(c.toUpper().unicode())
                         : c == QLatin1Char(' ')                      ? Qt::Key_Space
                                                                      : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Press, widget, key, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, key, QString(c), Qt::NoModifier);
    }
}

// The in-place editor that F2 opens on `index` of `view`, the focus given to
// the view first; nullptr when none opens.
inline QLineEdit* OpenEditor(QAbstractItemView* view, const QModelIndex& index) {
    if (!Focus(view)) return nullptr;
    view->setCurrentIndex(index);
    QTest::keyClick(view, Qt::Key_F2);
    // The view opens its editor while it handles the key, or not at all.
    QPointer<QLineEdit> editor;
    for (QLineEdit* line : view->viewport()->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)) {
        if (line->isVisible()) editor = line;
    }
    if (editor == nullptr) return nullptr;
    // The editor has the focus once its window is active, which a loaded
    // machine may take a while to tell; typed keys and the end of the edit
    // come only then, so no late focus change ends it unanswered.
    if (!QTest::qWaitFor([&] { return editor.isNull() || QApplication::focusWidget() == editor; }, 10000)) {
        return nullptr;
    }
    return editor;
}

// The operator's in-place edit of `index`: F2, the editor's text replaced
// by `text` typed, then `end` (Enter, or Escape); waits for the editor to
// go. False when no editor opens.
inline bool EditInPlace(QAbstractItemView* view, const QModelIndex& index, const QString& text,
                        Qt::Key end = Qt::Key_Return) {
    QPointer<QLineEdit> editor = OpenEditor(view, index);
    if (editor == nullptr) return false;
    editor->selectAll();
    if (text.isEmpty())
        QTest::keyClick(editor, Qt::Key_Delete);
    else
        Type(editor, text);
    if (editor->text() != text) return false;
    QTest::keyClick(editor, end);
    // Enter's commit comes queued; the editor goes after it.
    return QTest::qWaitFor([&] { return editor.isNull() || !editor->isVisible(); }, 10000);
}

// What an in-place edit (EditInPlace) showed: each message box as
// "kind: text"; {"no editor"} when no editor opened.
inline QStringList EditInPlaceShows(Console& console, QAbstractItemView* view, const QModelIndex& index,
                                    const QString& text) {
    const std::size_t before = console.boxes->shown.size();
    if (!EditInPlace(view, index, text)) return {QStringLiteral("no editor")};
    QStringList shown;
    for (std::size_t i = before; i < console.boxes->shown.size(); ++i)
        shown << console.boxes->shown[i].kind + QStringLiteral(": ") + console.boxes->shown[i].text;
    return shown;
}

// A double click of the left button at `position` of a view's viewport, as
// the mouse makes it: a click, then the double click and its release.
inline void DoubleClick(QWidget* viewport, const QPoint& position) {
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, position);
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, position);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, position);
}

// The rule-governed commands that are enabled, in a fixed order.
inline QString EnabledCommands(TSDIAppForm& form) {
    const std::vector<std::pair<const char*, QAction*>> actions = {
        {"open", Part<QAction>(form, "OpenFileAction")},
        {"new", Part<QAction>(form, "CreateNewFileAction")},
        {"save", Part<QAction>(form, "SaveAction")},
        {"saveas", Part<QAction>(form, "SaveAsAction")},
        {"params", Part<QAction>(form, "ParamsObjectAction")},
        {"server", Part<QAction>(form, "ParamsServerAction")},
        {"group", Part<QAction>(form, "AddNewGroupAction")},
        {"object", Part<QAction>(form, "AddNewObjectAction")},
        {"remove", Part<QAction>(form, "RemoveSelectAction")},
        {"close", Part<QAction>(form, "CloseInternAction")},
        {"rename", Part<QAction>(form, "RenameTreeNodeNameAction")},
        {"copy", Part<QAction>(form, "Copy2ClipBoardAction")},
        {"clear", Part<QAction>(form, "ClearLogAction")},
        {"start", Part<QAction>(form, "StartServerAction")},
        {"stop", Part<QAction>(form, "StopServerAction")},
    };
    QStringList enabled;
    for (const auto& [name, action] : actions)
        if (action->isEnabled()) enabled << QString::fromLatin1(name);
    // The three closes share one rule.
    if (Part<QAction>(form, "CloseByClientAction")->isEnabled() !=
            Part<QAction>(form, "CloseInternAction")->isEnabled() ||
        Part<QAction>(form, "CloseByServerAction")->isEnabled() !=
            Part<QAction>(form, "CloseInternAction")->isEnabled())
        enabled << QStringLiteral("close-mismatch");
    return enabled.join(QLatin1Char(' '));
}

// File dialogs that record what they were shown with and answer from a
// queue (a path, or nullopt for Cancel; Cancel when the queue is empty).
class ScriptedFileDialogs : public FileDialogs {
public:
    struct Shown {
        QString kind;     // "open" or "save"
        QString current;  // the name a save dialog was filled with
    };

    bool OpenProject(QWidget*, QString& fileName) override { return Answer({"open", {}}, fileName); }
    bool SaveProject(QWidget*, const QString& current, QString& fileName) override {
        return Answer({"save", current}, fileName);
    }

    std::deque<Shown> shown;
    std::deque<std::optional<QString>> answers;

private:
    bool Answer(Shown what, QString& fileName) {
        shown.push_back(std::move(what));
        if (answers.empty()) return false;
        std::optional<QString> answer = answers.front();
        answers.pop_front();
        if (!answer) return false;
        fileName = *answer;
        return true;
    }
};

// Installs scripted file dialogs for the lifetime of the object.
class ScriptedFileDialogsScope {
public:
    ScriptedFileDialogsScope() {
        auto dialogs = std::make_unique<ScriptedFileDialogs>();
        dialogs_ = dialogs.get();
        previous_ = FileDialogs::Install(std::move(dialogs));
    }
    ~ScriptedFileDialogsScope() { FileDialogs::Install(std::move(previous_)); }
    ScriptedFileDialogs* operator->() { return dialogs_; }

private:
    ScriptedFileDialogs* dialogs_;
    std::unique_ptr<FileDialogs> previous_;
};

inline void EnterAdminMode(ProgramEngine& engine) { engine.CheckAdminPassword(DefaultPassword()); }

// Shows the opened window in administrator mode with auto-save off, as the
// editing tests start; false when the window could not be shown.
inline bool ShowForEditing(Console& console) {
    if (!ShowWindow(console.Form())) return false;
    console.engine.SetAutoSave(false);
    EnterAdminMode(console.engine);
    return true;
}

}  // namespace orvalis::test
