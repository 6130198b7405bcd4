// The running window's side of a later start: the file handed over is opened only once the user
// agreed to leave the current one, and never from inside another dialog.

#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "InstanceMessages.h"
#include "WindowTest.h"

using namespace windowtest;

namespace {

// A running instance: a shown window listening at a socket of its own.
struct Running {
    // Members are made in the order written: the folder, then the socket path inside it, then the
    // server at that path, then the window. Destruction runs the other way, so the window goes
    // before the server and the folder goes last.
    QTemporaryDir runtime;
    QString socketPath = runtime.filePath(QStringLiteral("instance.sock"));
    InstanceServer server{socketPath};
    std::unique_ptr<TForm1> form = newWindow();

    Running() {
        // The server is told which window receives the handed-over files.
        server.setWindow(form.get());
        form->show();
    }
    // A later start, run from `folder`, with `arguments` after the program name.
    bool startWith(const QStringList& arguments, const QString& folder = QDir::currentPath()) {
        // The later start is run from folder, so a relative name such as second.jpg is resolved
        // against it; the working folder is put back afterwards. The first argument stands for the
        // program's name.
        const QString before = QDir::currentPath();
        QDir::setCurrent(folder);
        const bool sent =
            HandToRunningInstance(socketPath, QStringList{QStringLiteral("geodot")} + arguments);
        QDir::setCurrent(before);
        return sent;
    }
};

const char kPhoto[] = "canon-eos40d-gimp-le-gps-versiononly.jpg";

} // namespace

// The cases hand files over through HandToRunningInstance to an InstanceServer in the same
// process, so the running window's answers can be checked directly.
class InstanceTest : public QObject {
    Q_OBJECT

private slots:
    void aHandedOverFileIsOpenedAfterAskingAboutUnsavedChanges() {
        ConfigHome home;
        QTemporaryDir photos;
        const QString first = copyOf(photos, kPhoto, QStringLiteral("first.jpg"));
        const QString second = copyOf(photos, kPhoto, QStringLiteral("second.jpg"));
        Running running;
        QVERIFY(running.server.listening());
        running.form->FileOpen(first);
        running.form->Edit010E->setText(QStringLiteral("Harbour at dusk"));

        // Cancelled: the photo and its changes stay.
        Boxes boxes = answering(QStringLiteral("キャンセル"), [&] {
            QVERIFY(running.startWith({QStringLiteral("second.jpg")}, photos.path()));
            // A cancelled handover changes nothing there is to wait for, so a fixed wait gives it
            // time.
            QTest::qWait(1500);
        });
        QCOMPARE(boxes.texts,
                 QStringList{"「first.jpg」への変更は保存されていません。保存しますか？"});
        QCOMPARE(running.form->CurrentFileName, first);
        QCOMPARE(running.form->Edit010E->text(), QStringLiteral("Harbour at dusk"));

        // Given up: the handed-over file, named relative to the later start's folder, opens.
        boxes = answering(QStringLiteral("保存しない"), [&] {
            QVERIFY(running.startWith({QStringLiteral("second.jpg")}, photos.path()));
            // Inside answering, so the box that comes before the open gets the answer.
            QVERIFY(QTest::qWaitFor([&] { return running.form->CurrentFileName == second; }));
        });
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(running.form->windowTitle().endsWith(QStringLiteral("[second.jpg]")));
    }

    void aFileWaitsWhileADialogIsOpenAndTheNewestWins() {
        ConfigHome home;
        QTemporaryDir photos;
        const QString first = copyOf(photos, kPhoto, QStringLiteral("first.jpg"));
        const QString second = copyOf(photos, kPhoto, QStringLiteral("second.jpg"));
        const QString third = copyOf(photos, kPhoto, QStringLiteral("third.jpg"));
        Running running;
        running.form->FileOpen(first);

        QMessageBox box(QMessageBox::Information, QStringLiteral("geodot"), QStringLiteral("busy"),
                        QMessageBox::Ok, running.form.get());
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        // Three starts arrive while the modal box is open: one file, none, and two files. Only the
        // newest start's first file, third, opens, and only once the box has closed.
        QVERIFY(running.startWith({second}));
        QVERIFY(running.startWith({}));
        QVERIFY(running.startWith({third, second}));
        QTest::qWait(800);
        QCOMPARE(running.form->CurrentFileName, first);
        box.close();
        QTRY_COMPARE(running.form->CurrentFileName, third);
        // Waiting again shows that nothing else opens later, second included.
        QTest::qWait(800);
        QCOMPARE(running.form->CurrentFileName, third);
    }

    void aStartWithoutAFileRestoresAMinimisedWindow() {
        ConfigHome home;
        Running running;
        running.form->showMinimized();
        QTRY_VERIFY(running.form->isMinimized());
        QVERIFY(running.startWith({}));
        QTRY_VERIFY(!running.form->isMinimized());
        QVERIFY(running.form->CurrentFileName.isEmpty());
    }

    void aSecondStartGivesUpWhenNobodyListens() {
        QTemporaryDir runtime;
        QElapsedTimer took;
        took.start();
        // At most 500 ms are spent looking for a listener; the 3-second bound leaves room on a
        // busy machine.
        QVERIFY(!HandToRunningInstance(runtime.filePath(QStringLiteral("none.sock")),
                                       {QStringLiteral("geodot")}, 500));
        QVERIFY(took.elapsed() < 3000);
    }
};

QObject* newInstanceTest() {
    return new InstanceTest;
}

#include "InstanceTest.moc"
