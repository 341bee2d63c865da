/*
 * Checks that Qt's own widget texts come out in Russian once InstallQtTranslations has run. The
 * first test reads standard buttons and the labels of the open and save dialogs; the second reads
 * the rows of the open dialog's file list and checks that the C library's locale has not moved.
 * OpenProject and SaveProject block until their dialog closes, so each test queues a timer
 * callback beforehand. The callback runs inside the dialog's event loop, collects the texts into
 * local variables and rejects the dialog, and the comparisons follow after the call returns.
 */
#include "server/console/file_dialogs.h"
#include "server/console/main_block.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>

#include <clocale>
#include <cstdio>
#include <string>

using namespace orvalis;

namespace {

// The texts of the labels and buttons of the modal file dialog open now.
QStringList FileDialogTexts() {
    QStringList texts;
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return texts;
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        // A label that is not found adds an empty text, so the three labels keep their places in
        // the list and a comparison shows which one is missing.
        auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
        texts << (label != nullptr ? label->text() : QString());
    }
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    if (buttons != nullptr) {
        // button() gives null for a button the dialog lacks, so an open dialog yields Open and
        // Cancel, a save dialog Save and Cancel.
        for (QDialogButtonBox::StandardButton which : {QDialogButtonBox::Open, QDialogButtonBox::Save,
                                                       QDialogButtonBox::Cancel}) {
            if (QPushButton* button = buttons->button(which)) texts << button->text();
        }
    }
    // Ends the dialog's modal loop; without this the call that opened the dialog would not return.
    dialog->reject();
    return texts;
}

}  // namespace

class QtTranslationsTest : public QObject {
    Q_OBJECT
private slots:
    void standardDialogsSpeakRussian();
    void fileDialogListsInRussian();
};

void QtTranslationsTest::standardDialogsSpeakRussian() {
    QVERIFY(InstallQtTranslations());

    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                         QDialogButtonBox::No);
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QString("Отмена"));
    QCOMPARE(box.button(QDialogButtonBox::Yes)->text(), QString("&Да"));
    QCOMPARE(box.button(QDialogButtonBox::No)->text(), QString("&Нет"));

    // The program's own open and save dialogs.
    WidgetFileDialogs dialogs;
    QString chosen;
    QStringList texts;
    QTimer::singleShot(0, [&] { texts = FileDialogTexts(); });
    QVERIFY(!dialogs.OpenProject(nullptr, chosen));
    QCOMPARE(texts, QStringList({"Перейти к:", "&Имя файла:", "Типы файлов:", "&Открыть", "Отмена"}));
    QTimer::singleShot(0, [&] { texts = FileDialogTexts(); });
    QVERIFY(!dialogs.SaveProject(nullptr, QString(), chosen));
    QCOMPARE(texts, QStringList({"Перейти к:", "&Имя файла:", "Типы файлов:", "&Сохранить", "Отмена"}));
}

void QtTranslationsTest::fileDialogListsInRussian() {
    // A null locale only queries. The result is copied because a later setlocale may overwrite the
    // buffer it points to.
    const std::string cLocale = std::setlocale(LC_ALL, nullptr);
    QVERIFY(InstallQtTranslations());
    // Qt's locale is Russian; the C library's, in which the program writes
    // its numbers, is left as it was.
    QCOMPARE(QLocale().language(), QLocale::Russian);
    QCOMPARE(std::string(std::setlocale(LC_ALL, nullptr)), cLocale);
    char number[16];
    // A Russian LC_NUMERIC would print "3,25" here.
    std::snprintf(number, sizeof number, "%.2f", 3.25);
    QCOMPARE(std::string(number), std::string("3.25"));

    // A folder and a project file where the open dialog starts.
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir("Станция"));
    QFile project(QDir(folder.path()).filePath("plant.orv"));
    QVERIFY(project.open(QIODevice::WriteOnly));
    // Twenty characters, which the size column must show as "20 байт"; closing the file flushes
    // them before the dialog lists it.
    project.write("12345678901234567890");
    project.close();

    // Each listed row: name, size, type and date as the detail view shows them.
    QMap<QString, QStringList> rows;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        // The dialog opens where the last one left off.
        dialog->setDirectory(folder.path());
        auto* view = dialog->findChild<QTreeView*>("treeView");
        // Qt's file system model lists a folder in the background, so rows arrive later. The wait
        // keeps events running for up to 10 seconds; if it gives up, the check for both names
        // after the dialog fails.
        if (view != nullptr) {
            (void)QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 2; }, 10000);
            const QAbstractItemModel* model = view->model();
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
                QStringList cells;
                for (int column = 0; column < 4; ++column)
                    cells << model->index(row, column, view->rootIndex()).data().toString();
                rows.insert(cells.front(), cells);
            }
        }
        dialog->reject();
    });
    WidgetFileDialogs dialogs;
    QString chosen;
    QVERIFY(!dialogs.OpenProject(nullptr, chosen));

    // Comes before the indexing below: a missing name would give an empty list there, and [2]
    // would reach past its end.
    QVERIFY2(rows.contains("Станция") && rows.contains("plant.orv"), qPrintable(rows.keys().join(",")));
    QCOMPARE(rows["Станция"][2], QString("Папка"));
    QCOMPARE(rows["plant.orv"][1], QString("20 байт"));
    // Dates as Russians write them: day, month and year in figures, no
    // English month name.
    const QRegularExpression date("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$");
    // The pattern wants two digits for day, month, hour and minute, so five past nine must read
    // 09:05.
    for (const QString& name : {QString("Станция"), QString("plant.orv")})
        QVERIFY2(date.match(rows[name][3]).hasMatch(), qPrintable(rows[name][3]));
}

QTEST_MAIN(QtTranslationsTest)
#include "qt_translations_test.moc"
