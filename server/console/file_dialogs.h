#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace orvalis {

// The console's two file dialogs for project files, behind an interface so
// that a test can answer them. Both filter "Файлы конфигурирования (*.orv)"
// and add the extension "orv" to a name typed without one.
class FileDialogs {
public:
    FileDialogs() = default;
    FileDialogs(const FileDialogs&) = delete;
    FileDialogs& operator=(const FileDialogs&) = delete;
    virtual ~FileDialogs();

    // OpenDialog: true with the chosen path in `fileName`, false when
    // cancelled. A typed name of a missing file is returned as well. Main
    // thread only.
    virtual bool OpenProject(QWidget* parent, QString& fileName) = 0;
    // SaveDialog, filled with `current`: true with the chosen path in
    // `fileName`, false when cancelled. Main thread only.
    virtual bool SaveProject(QWidget* parent, const QString& current, QString& fileName) = 0;

    // The dialogs the console shows; QFileDialog-based unless a test
    // installed its own. Installing returns the previous one.
    static FileDialogs& Current();
    static std::unique_ptr<FileDialogs> Install(std::unique_ptr<FileDialogs> dialogs);
};

// Modal QFileDialog windows.
class WidgetFileDialogs : public FileDialogs {
public:
    bool OpenProject(QWidget* parent, QString& fileName) override;
    bool SaveProject(QWidget* parent, const QString& current, QString& fileName) override;
};

}  // namespace orvalis
