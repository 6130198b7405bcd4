// Opening and saving through the window, and the Exif page's six text values.

#include <QAction>
#include <QDateTime>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

#include "Exif.h"
#include "WindowTest.h"

using namespace windowtest;
using namespace ExifDetails;

namespace {

// Returns an empty array when the file cannot be opened, so a file that is missing compares as
// empty bytes.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The texts another reader finds, one per line.
QStringList peerTexts(const QString& path) {
    // Runs exiftool as a separate process; -s3 prints only the values, each on its own line, in
    // the order the tags are requested.
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"),
                   {"-s3", "-charset", "exif=utf8", "-ImageDescription", "-Artist", "-Copyright",
                    "-UserComment", "-OwnerName", path});
    // If exiftool is absent or takes longer than 30 seconds, whatever output exists is used, often
    // none, so the callers' checks fail rather than hang.
    exiftool.waitForFinished(30000);
    // SkipEmptyParts drops blank lines, so the positions are not fixed: value(0) is the first
    // requested tag that produced output.
    return QString::fromUtf8(exiftool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Answers the save dialog the action opens with `path`.
void saveAs(TForm1& form, const QString& path) {
    // The zero-delay timer runs only once control returns to the event loop, which is the dialog's
    // own loop after trigger() below opens it. If the active modal widget is not a QFileDialog at
    // that moment, nothing is selected or accepted.
    QTimer::singleShot(0, [path] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialog->selectFile(path);
            // accept is called by name through the meta-object system, as a queued-free direct
            // slot call on the dialog.
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    // The timer must be queued before this call; scheduling it afterwards would only run once the
    // dialog had already closed.
    form.MM_FN->trigger();
}

// Saves over the current file; a message box (a refused save) is answered and its text returned.
QString saveOver(TForm1& form) {
    // An empty result means no message box appeared, which every test here treats as a successful
    // save.
    return answerMessageBox([&] { form.MM_FS->trigger(); });
}

// Owns a temporary folder holding a copy of a fixture; the folder and the copy go away when the
// object is destroyed.
class Photo {
public:
    // dir is declared before path, so it is constructed first and copyOf can already place the
    // copy inside it.
    explicit Photo(const QString& fixtureName = "canon-eos40d-gimp-le-gps-versiononly.jpg")
        : path(copyOf(dir, fixtureName)) {}
    QTemporaryDir dir;
    QString path;
};

} // namespace

// A QtTest object: each private slot runs as one test, and a slot ending in _data supplies the
// rows for the slot of the same name.
class FileTest : public QObject {
    Q_OBJECT

private slots:
    void textsAreSavedAndReadBack() {
        ConfigHome home;
        Photo photo;
        auto form = newWindow();
        form->FileOpen(photo.path);
        QVERIFY(form->MM_FS->isEnabled());
        // The padded title must come back trimmed when the file is read again.
        form->Edit010E->setText("  Harbour at dusk  ");
        form->Edit013B->setText("Hanako Yamada");
        form->Edit8298A->setText("Hanako");
        form->Edit8298B->setText("Taro");
        form->RichEdit9286->setPlainText("一行目\n二行目\nthird line");
        form->EditA430->setText("Owner");
        // Saving through MM_FS must raise no message box.
        QCOMPARE(saveOver(*form), QString());
        // SoundNo is "#1" after a successful save here, while the failure tests below expect "#4".
        QCOMPARE(form->SoundNo, QStringLiteral("#1"));

        // Clicking SB_FR reads the file into the window again, so each check below sees what was
        // written, not what was typed.
        form->SB_FR->click();
        QCOMPARE(form->Edit010E->text(), QStringLiteral("Harbour at dusk"));
        QCOMPARE(form->Edit013B->text(), QStringLiteral("Hanako Yamada"));
        // Joining both parts with "|" lets one comparison cover both fields.
        QCOMPARE(form->Edit8298A->text() + "|" + form->Edit8298B->text(),
                 QStringLiteral("Hanako|Taro"));
        QCOMPARE(form->RichEdit9286->toPlainText(), QStringLiteral("一行目\n二行目\nthird line"));
        QCOMPARE(form->EditA430->text(), QStringLiteral("Owner"));
        // Only two of the values are checked against exiftool, by containment, so the order and
        // any tags it omits do not matter.
        const QStringList peer = peerTexts(photo.path);
        QVERIFY2(peer.contains("Hanako Yamada") && peer.contains("Owner"),
                 qPrintable(peer.join('/')));
    }

    // Rows give the expected NewTag8298 layout: each present part ends with a NUL; with only the
    // editor, a single space sits in the photographer's place, giving " \0E\0"; with neither, the
    // value is empty.
    void theCopyrightTakesItsTwoParts_data() {
        QTest::addColumn<QString>("photographer");
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("value");
        QTest::newRow("neither") << "" << "" << "";
        QTest::newRow("photographer") << "P" << "" << QStringLiteral("P") + QChar(0);
        QTest::newRow("editor") << "" << "E"
                                << QStringLiteral(" ") + QChar(0) + "E" + QChar(0);
        QTest::newRow("both") << "P" << "E" << QStringLiteral("P") + QChar(0) + "E" + QChar(0);
    }
    // No save happens: UpdateExifStrings builds NewTag8298 from the two fields, and the test reads
    // that value directly.
    void theCopyrightTakesItsTwoParts() {
        QFETCH(QString, photographer);
        QFETCH(QString, editor);
        QFETCH(QString, value);
        ConfigHome home;
        auto form = newWindow();
        form->FileOpen(fixture("canon-eos40d-gimp-le-gps-versiononly.jpg"));
        form->Edit8298A->setText(photographer);
        form->Edit8298B->setText(editor);
        form->UpdateExifStrings();
        // The UTF-16 string is converted whole, so its NUL characters take part in the comparison.
        QCOMPARE(QString::fromStdU16String(NewTag8298), value);
    }

    // Restore stays disabled until a backup exists, and the backup holds the title already
    // trimmed.
    void backupRestoreAndClearFollowTheFlags() {
        ConfigHome home;
        auto form = newWindow();
        QVERIFY(!form->PMX_Restore->isEnabled());
        form->Edit010E->setText(" title ");
        form->Edit8298A->setText("P");
        form->Edit8298B->setText("E");
        form->RichEdit9286->setPlainText("a\nb\nc");
        form->PMX_Backup->trigger();
        QVERIFY(form->PMX_Restore->isEnabled());
        QCOMPARE(form->Bak010E, QStringLiteral("title"));

        form->PMX_Clear->trigger();
        QVERIFY(form->Edit010E->text().isEmpty() && form->RichEdit9286->toPlainText().isEmpty());
        form->Edit8298A->setText("kept");
        form->Flag8298 = false;
        form->PMX_Restore->trigger();
        QCOMPARE(form->Edit010E->text(), QStringLiteral("title"));
        QCOMPARE(form->RichEdit9286->toPlainText(), QStringLiteral("a\nb\nc"));
        QCOMPARE(form->Edit8298A->text(), QStringLiteral("kept"));
        QVERIFY(form->Edit8298B->text().isEmpty());
    }

    void aPngShowsItsPictureButCannotBeSaved() {
        ConfigHome home;
        QTemporaryDir dir;
        const QString png = dir.filePath("picture.png");
        // The picture exists only in memory until save() writes it, choosing PNG from the file
        // suffix.
        QImage picture(64, 48, QImage::Format_RGB888);
        picture.fill(Qt::darkGreen);
        QVERIFY(picture.save(png));
        auto form = newWindow();
        form->FileOpen(png);
        QVERIFY(!form->Image1->pixmap().isNull());
        // The picture still shows, but the info text ends with the error marker and both MM_FS and
        // SB_FS stay disabled.
        QVERIFY(form->MemoInfo->toPlainText().endsWith("*** ERROR ***"));
        QCOMPARE(form->statusBar()->currentMessage(), QStringLiteral("「picture.png」は JPEG 写真ではありません"));
        QCOMPARE(form->SoundNo, QStringLiteral("#4"));
        QVERIFY(!form->MM_FS->isEnabled() && !form->SB_FS->isEnabled());
    }

    void aJpegOpensWithItsPictureAndFullSize() {
        ConfigHome home;
        auto form = newWindow();
        // The window is sized before opening so the picture is laid out at that size.
        form->resize(706, 719);
        form->FileOpen(fixture("google-pixel-le-gps.jpg"));
        QVERIFY(!form->Image1->pixmap().isNull());
        // MainWidth and MainHeight are globals of Exif, so they describe the last file opened.
        QVERIFY(Exif::MainWidth > 0 && Exif::MainHeight > 0);
        QVERIFY(form->SB_FR->isEnabled());
    }

    void aJpegWhoseImageDataIsBrokenStillOpensForEditing() {
        ConfigHome home;
        Photo photo;
        QByteArray bytes = bytesOf(photo.path);
        // 0xFFDA is the JPEG start-of-scan marker; taking the last one skips any earlier scan,
        // such as one in an embedded thumbnail.
        const qsizetype scan = bytes.lastIndexOf(QByteArray("\xFF\xDA", 2));
        QVERIFY(scan > 0);
        // Starting 40 bytes past the marker and stepping by 7, bytes scan+40, scan+47, scan+54 and
        // so on become 0xFF; stopping two bytes short keeps the closing end-of-image marker
        // intact.
        for (qsizetype i = scan + 40; i < bytes.size() - 2; i += 7)
            bytes[i] = char(0xFF); // markers where entropy-coded data should be
        QFile file(photo.path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        auto form = newWindow();
        form->FileOpen(photo.path);
        QVERIFY(form->MM_FS->isEnabled() && form->SB_FN->isEnabled());
        // The metadata still parses, so the memo names the camera model.
        QVERIFY(form->MemoInfo->toPlainText().contains("Canon EOS 40D"));
    }

    void savingTwiceWritesTheSameFileAndSaveAsMovesTheTarget() {
        ConfigHome home;
        Photo photo;
        auto form = newWindow();
        form->FileOpen(photo.path);
        form->Edit010E->setText("twice");
        QCOMPARE(saveOver(*form), QString());
        // Two saves with no edit between them must give identical bytes.
        const QByteArray first = bytesOf(photo.path);
        QCOMPARE(saveOver(*form), QString());
        QCOMPARE(bytesOf(photo.path), first);

        const QString other = photo.dir.filePath("other.jpg");
        saveAs(*form, other);
        // Save-as writes the same bytes the first saves produced.
        QCOMPARE(bytesOf(other), first);
        form->Edit010E->setText("changed");
        QCOMPARE(saveOver(*form), QString()); // goes to the new name
        QVERIFY(bytesOf(other) != first);
        QCOMPARE(bytesOf(photo.path), first);
        // After save-as, further saves go to the new name, but the title keeps the name that was
        // opened until SB_FR opens the file again.
        QVERIFY(form->windowTitle().endsWith("[photo.jpg]")); // the title follows opening only
        form->SB_FR->click();
        QVERIFY(form->windowTitle().endsWith("[other.jpg]"));
        QCOMPARE(form->Edit010E->text(), QStringLiteral("changed"));
    }

    // A save under a new name that fails leaves the window on the photo it had, with its edits.
    void aFailedSaveAsStaysOnThePhotoWithItsEdits() {
        ConfigHome home;
        Photo photo;
        const QByteArray original = bytesOf(photo.path);
        auto form = newWindow();
        form->FileOpen(photo.path);
        form->Edit010E->setText("kept");
        // The missing subfolder is never created, so writing there cannot succeed.
        const QString nowhere = photo.dir.filePath("missing/r4.jpg");
        const QStringList refusal = answering("", [&] { saveAs(*form, nowhere); }).texts;
        QCOMPARE(refusal.size(), 1);
        QVERIFY2(refusal[0].startsWith("保存できませんでした。"), qPrintable(refusal[0]));
        QVERIFY(!QFileInfo::exists(nowhere));
        QCOMPARE(form->CurrentFileName, photo.path);
        QCOMPARE(form->Edit010E->text(), QStringLiteral("kept"));
        // The trailing "*" marks unsaved edits; the sync test below requires it to be absent after
        // a save counts.
        QVERIFY(form->windowTitle().endsWith("[photo.jpg]*"));
        QVERIFY(form->MM_FS->isEnabled());
        // Leaving names the photo it is on, and saving goes over it.
        const Boxes boxes = answering("保存", [&] { form->SB_FR->click(); });
        // Answering the prompt with 保存 saves over the photo the window still holds, changing its
        // bytes.
        QCOMPARE(boxes.texts,
                 QStringList{"「photo.jpg」への変更は保存されていません。保存しますか？"});
        QVERIFY(bytesOf(photo.path) != original);
        QCOMPARE(form->Edit010E->text(), QStringLiteral("kept"));
    }

    void thePicturesDateBecomesTheFilesTime() {
        ConfigHome home;
        Photo photo;
        auto form = newWindow();
        // TimestampOriginal is set before opening so that the save uses the picture's date for the
        // file time.
        form->TimestampOriginal = true;
        form->FileOpen(photo.path);
        QCOMPARE(saveOver(*form), QString());
        // The file's own date and time (0x0132) comes first.
        QCOMPARE(QFileInfo(photo.path).lastModified(),
                 QDateTime(QDate(2008, 7, 31), QTime(10, 38, 11)));

        // A second photo in its own folder, without an Exif block, so no date is available.
        Photo plain("no-exif-jfif.jpg");
        const QDateTime before = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5));
        QFile file(plain.path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The modification time is set first so the check after saving can tell whether the save
        // changed it.
        QVERIFY(file.setFileTime(before, QFileDevice::FileModificationTime));
        file.close();
        form->FileOpen(plain.path);
        QCOMPARE(saveOver(*form), QString());
        // Without an Exif date the save keeps the file time it found.
        QCOMPARE(QFileInfo(plain.path).lastModified(), before);
    }

    void aFailedSaveSaysWhyAndLeavesTheFileAsItWas() {
        ConfigHome home;
        Photo photo;
        auto form = newWindow();
        form->show();
        form->FileOpen(photo.path);
        const QByteArray original = bytesOf(photo.path);

        // An EXIF block beyond what a JPEG segment holds.
        form->RichEdit9286->setPlainText(QString(40000, QChar(u'長')));
        QString why = answerMessageBox([&] { form->SB_FS->click(); });
        QVERIFY2(!why.isEmpty(), "no message");
        QCOMPARE(form->SoundNo, QStringLiteral("#4"));
        QCOMPARE(bytesOf(photo.path), original);

        // A folder that has gone away.
        form->RichEdit9286->clear();
        const QString gone = photo.dir.filePath("gone");
        QVERIFY(QDir().mkdir(gone));
        // CurrentFileName is set directly, without opening, so the next save targets a path inside
        // a folder that is then removed.
        form->CurrentFileName = gone + "/photo.jpg";
        QVERIFY(QDir(gone).removeRecursively());
        why = answerMessageBox([&] { form->SB_FS->click(); });
        QVERIFY2(why.startsWith("保存できませんでした。"), qPrintable(why));
        QCOMPARE(form->SoundNo, QStringLiteral("#4"));
        // SB_FR stays enabled after the failure.
        QVERIFY(form->SB_FR->isEnabled());
    }

    void aPhotoOnlyTouchedIsSavedOverButOneChangedOrRemovedIsNot() {
        ConfigHome home;
        Photo photo;
        auto form = newWindow();
        form->show();
        form->FileOpen(photo.path);
        form->Edit010E->setText("mine");
        QCOMPARE(saveOver(*form), QString()); // the program's own save does not count
        const QByteArray mine = bytesOf(photo.path);

        // A file manager touches it; a backup tool puts an identical copy in its place.
        QCOMPARE(QProcess::execute("touch", {"-d", "2001-02-03 04:05:06", photo.path}), 0);
        QCOMPARE(saveOver(*form), QString());
        QCOMPARE(form->SoundNo, QStringLiteral("#1"));
        QCOMPARE(bytesOf(photo.path), mine);
        // Copy, remove and rename put identical bytes in place as a new file, so identical content
        // is accepted even though the file is no longer the same one.
        QVERIFY(QFile::copy(photo.path, photo.path + ".copy"));
        QVERIFY(QFile::remove(photo.path));
        QVERIFY(QFile::rename(photo.path + ".copy", photo.path));
        QCOMPARE(saveOver(*form), QString());
        QCOMPARE(form->SoundNo, QStringLiteral("#1"));

        const QByteArray theirs("another program's version");
        QFile file(photo.path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(theirs);
        file.close();
        // With different content the save is refused, and the other program's bytes are left
        // untouched.
        const QString why = saveOver(*form);
        QVERIFY2(why.contains("開いた後でほかのプログラムに変更されています。再読み込みするか、別名で保存してください"),
                 qPrintable(why));
        QCOMPARE(form->SoundNo, QStringLiteral("#4"));
        QCOMPARE(bytesOf(photo.path), theirs);

        QVERIFY(QFile::remove(photo.path));
        // After the file is removed, the save reports it and creates nothing.
        QVERIFY2(saveOver(*form).contains("見つかりません"), "no message");
        QVERIFY(!QFile::exists(photo.path));
        // Hidden entries are listed too, so the empty list shows that no file at all is left
        // behind by the failed save.
        QCOMPARE(QDir(photo.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // The window saves as the command line does: the photo stays the same file, with its
    // other names and its attributes.
    void aSaveKeepsThePhotosOtherNamesAndAttributes() {
        ConfigHome home;
        Photo photo;
        const QString other = photo.dir.filePath("other.jpg");
        // ::link makes a second name for the same file and returns 0 on success.
        QCOMPARE(::link(QFile::encodeName(photo.path).constData(), QFile::encodeName(other).constData()), 0);
        QCOMPARE(QProcess::execute("setfattr", {"-n", "user.xdg.origin.url", "-v", "https://example.org/", photo.path}), 0);
        auto form = newWindow();
        form->FileOpen(photo.path);
        form->Edit010E->setText("mine");
        QCOMPARE(saveOver(*form), QString());
        // The other name shows the new bytes, so the save rewrote the existing file rather than
        // putting a new one in its place.
        QCOMPARE(bytesOf(other), bytesOf(photo.path));
        QCOMPARE(peerTexts(other).value(0), QStringLiteral("mine"));
        QProcess getfattr;
        getfattr.start("getfattr", {"--only-values", "-n", "user.xdg.origin.url", photo.path});
        QVERIFY(getfattr.waitForFinished(10000));
        // The extended attribute set before the save is still readable afterwards.
        QCOMPARE(getfattr.readAllStandardOutput(), QByteArray("https://example.org/"));
        QCOMPARE(QDir(photo.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"other.jpg", QFileInfo(photo.path).fileName()}));
    }

    // Run with the folder's sync made to fail (the Window.FileTestUnsyncedFolder test): the
    // photo is saved and counts as saved, and the window warns that it may not last.
    void aFolderThatCannotBeSyncedIsAWarning() {
        // Runs only when GEODOT_TEST_FAIL holds exactly this value; otherwise the test is skipped.
        if (qEnvironmentVariable("GEODOT_TEST_FAIL") != QStringLiteral("fsync=5@2"))
            QSKIP("runs with the folder's sync made to fail");
        ConfigHome home;
        Photo photo;
        auto form = newWindow();
        form->FileOpen(photo.path);
        form->Edit010E->setText("mine");
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Passing &icon captures the icon of the box that is answered, here expected to be a
        // warning rather than an error.
        const QString why = answerMessageBox([&] { form->MM_FS->trigger(); }, &icon);
        QVERIFY2(why.contains("を保存しましたが、フォルダーをディスクに書き込めません"), qPrintable(why));
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(peerTexts(photo.path).value(0), QStringLiteral("mine"));
        QVERIFY(!form->windowTitle().endsWith('*'));
    }

    // A pipe or a device is refused at once: the window never waits on it.
    void aPipeOrADeviceOpensNothingAndNeverWaits() {
        ConfigHome home;
        Photo photo;
        const QString pipe = photo.dir.filePath("pipe.jpg");
        // Opening a FIFO for reading blocks until a writer appears, and /dev/zero never ends, so
        // any open that waits on the data would stall the test.
        QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        auto form = newWindow();
        for (const QString& path : {pipe, QStringLiteral("/dev/zero")}) {
            form->FileOpen(path);
            // Neither MM_FS nor MM_FN may be enabled after either refusal.
            QVERIFY(!form->MM_FS->isEnabled() && !form->MM_FN->isEnabled());
            QVERIFY2(form->MemoInfo->toPlainText().endsWith("*** ERROR ***"),
                     qPrintable(form->MemoInfo->toPlainText()));
        }
    }

    void aFailedOpenAfterAGoodOneLeavesNothingToSaveOver() {
        ConfigHome home;
        Photo photo;
        auto form = newWindow();
        form->FileOpen(photo.path);
        // A file that is not a photo, opened after a good one, disables MM_FS and MM_FN while
        // CurrentFileName still names the earlier photo.
        form->FileOpen(fixture("README.md"));
        QVERIFY(!form->MM_FS->isEnabled() && !form->MM_FN->isEnabled());
        QCOMPARE(form->CurrentFileName, photo.path);
        // SB_FR opens that earlier photo again, which enables MM_FS once more.
        form->SB_FR->click();
        QVERIFY(form->MM_FS->isEnabled());
    }
};

// The object has no parent, and the caller receives the only pointer to it.
QObject* newFileTest() {
    return new FileTest;
}

#include "FileTest.moc"
