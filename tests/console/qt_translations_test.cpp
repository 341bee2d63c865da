#include "server/console/file_dialogs.h"
#include "server/console/main_block.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace orvalis;

namespace {

// The texts of the labels and buttons of the modal file dialog open now.
QStringList FileDialogTexts() {
    QStringList texts;
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return texts;
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
        texts << (label != nullptr ? label->text() : QString());
    }
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    if (buttons != nullptr) {
        for (QDialogButtonBox::StandardButton which : {QDialogButtonBox::Open, QDialogButtonBox::Save,
                                                       QDialogButtonBox::Cancel}) {
            if (QPushButton* button = buttons->button(which)) texts << button->text();
        }
    }
    dialog->reject();
    return texts;
}

}  // namespace

class QtTranslationsTest : public QObject {
    Q_OBJECT
private slots:
    void standardDialogsSpeakRussian();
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

QTEST_MAIN(QtTranslationsTest)
#include "qt_translations_test.moc"
