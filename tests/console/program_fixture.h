#pragma once

// For tests that start the built program itself as a real process.

#include "console_fixture.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// Where the program and the protocol library lie in the build tree.
#ifndef ORVALIS_PROGRAM
#error "ORVALIS_PROGRAM must name the built program"
#endif
#ifndef ORVALIS_LIBRARY_DIR
#error "ORVALIS_LIBRARY_DIR must name the protocol library's folder"
#endif

namespace orvalis::test {

// A runtime folder of the test's own, where the program keeps its
// single-copy lock: no other copy on the machine and no parallel test
// shares the lock.
class RuntimeFolder {
public:
    // Names the folder in XDG_RUNTIME_DIR for this process and the programs
    // it starts; false when the folder could not be made.
    bool Install() {
        if (!dir_.isValid()) return false;
        qputenv("XDG_RUNTIME_DIR", dir_.path().toUtf8());
        return true;
    }
    QString Path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Starts a copy of the built program in `folder` as a real process on the
// offscreen platform, with `runtime` as its runtime folder.
inline bool StartProgram(QProcess& process, const ProgramFolder& folder, const RuntimeFolder& runtime) {
    if (!QFile::copy(ORVALIS_PROGRAM, folder.ProgramFile())) return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime.Path());
    // The copy no longer finds the protocol library beside the build's program.
    env.insert("LD_LIBRARY_PATH", ORVALIS_LIBRARY_DIR);
    process.setProcessEnvironment(env);
    process.setProgram(folder.ProgramFile());
    process.start();
    return process.waitForStarted(20000);
}

inline bool WriteWholeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Writes `project` as plant.orv in `folder`, with settings that load it and
// start the server with the window.
inline bool WriteProjectThatRuns(const ProgramFolder& folder, const QByteArray& project) {
    const QString path = folder.File("plant.orv");
    return WriteWholeFile(path, project) &&
           WriteWholeFile(folder.File("orvalis.ini"), "[Main]\r\nAutoLoad=" + path.toUtf8() + "\r\nRun=1\r\n");
}

}  // namespace orvalis::test
