// Working through a series of photos: the next and previous photo of the folder, the question
// before unsaved changes are left behind, and positions through the clipboard.

#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include "ExifDetails.h"
#include "PhotoFolder.h"
#include "TileServer.h"
#include "WindowTest.h"

using namespace windowtest;

namespace {

// The one fixture copied under every name a test needs, so the files of a folder differ only by
// name.
const char kPhoto[] = "canon-eos40d-gimp-le-gps-versiononly.jpg";

// Returns an empty array when the file cannot be opened, so a file removed during a test compares
// unequal to its non-empty original bytes.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A folder holding a copy of the test photo under each name.
struct Folder {
    // Copies the photo once per name. The QTemporaryDir member removes the folder, and everything
    // written into it, when the Folder is destroyed.
    explicit Folder(const QStringList& names) {
        for (const QString& name : names)
            copyOf(dir, QString::fromLatin1(kPhoto), name);
    }
    // Builds the path even for a name that was never copied or has been removed, which lets tests
    // point at a file that is gone.
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// Compares by file name alone, since the temporary folder differs on every run.
QString openedName(const TForm1& form) {
    return QFileInfo(form.CurrentFileName).fileName();
}

// A shown and active window whose map is the local test page, so keys reach its shortcuts and
// nothing is fetched from the network.
std::unique_ptr<TForm1> activeWindow() {
    auto form = newWindow();
    form->OSM = testMapPage() + QStringLiteral("?mlat=%1&mlon=%2&zoom=%3");
    form->show();
    form->activateWindow();
    (void)QTest::qWaitForWindowActive(form.get());
    return form;
}

// Eight strings: direction, degrees, minutes and seconds for latitude, then the same four for
// longitude.
QStringList position(const TForm1& form) {
    return latitudeFields(form) + longitudeFields(form);
}

} // namespace

class SeriesTest : public QObject {
    Q_OBJECT

private slots:
    void namesSortByTheirNumbers_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // Runs of digits compare by value, so 2 sorts before 10 although '1' < '2' as text.
        QTest::newRow("2 before 10") << "img2.jpg" << "img10.jpg";
        // Leading zeros do not change the value: 02 counts as 2.
        QTest::newRow("leading zeros") << "img02.jpg" << "img10.jpg";
        QTest::newRow("letter case ignored") << "IMG_9.jpg" << "img_10.JPG";
        // The first letter decides before any number is reached.
        QTest::newRow("letters before numbers") << "a10.jpg" << "b2.jpg";
        // A name that ends where the other goes on sorts first.
        QTest::newRow("shorter name first") << "img.jpg" << "img1.jpg";
        // The 20-digit 99999999999999999999 must sort below the 21-digit 100000000000000000000.
        // Both exceed the largest 64-bit value, about 1.8 × 10^19, so they cannot be compared as
        // such integers.
        QTest::newRow("numbers beyond 64 bits")
            << "p99999999999999999999.jpg" << "p100000000000000000000.jpg";
        // The runs 2024 and 3 tie, so 9 against 10 decides.
        QTest::newRow("second number decides") << "2024-3-9.jpg" << "2024-3-10.jpg";
        // Names equal but for zeros or letter case still have one order.
        QTest::newRow("tie by text") << "img01.jpg" << "img1.jpg";
    }
    // Each pair is checked both ways and against itself, so NaturalLess must never be true both
    // ways and never true for equal names.
    void namesSortByTheirNumbers() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QVERIFY(NaturalLess(first, second));
        QVERIFY(!NaturalLess(second, first));
        QVERIFY(!NaturalLess(first, first));
    }

    // img01, img02 and img10 sort in that order. From img02, Alt+Right must open img10 and keep
    // the GPS tab showing.
    void altArrowsMoveThroughTheFolderAndStopAtItsEnds() {
        ConfigHome home;
        Folder folder({"img01.jpg", "img02.jpg", "img10.jpg"});
        auto form = activeWindow();
        form->FileOpen(folder.path("img02.jpg"));
        form->PageControl1->setCurrentWidget(form->TabSheetGPS);

        QTest::keyClick(form.get(), Qt::Key_Right, Qt::AltModifier);
        QCOMPARE(openedName(*form), QStringLiteral("img10.jpg"));
        QVERIFY(form->windowTitle().endsWith("[img10.jpg]"));
        QCOMPARE(form->PageControl1->currentWidget(), form->TabSheetGPS);
        // The last photo: it stays, and the status bar says so.
        QTest::keyClick(form.get(), Qt::Key_Right, Qt::AltModifier);
        QCOMPARE(openedName(*form), QStringLiteral("img10.jpg"));
        QCOMPARE(form->statusBar()->currentMessage(), QStringLiteral("フォルダーの最後の写真です"));

        // Alt+Left from img10 reaches img02, then img01, then stays on img01 and reports the first
        // photo.
        for (const char* name : {"img02.jpg", "img01.jpg", "img01.jpg"}) {
            QTest::keyClick(form.get(), Qt::Key_Left, Qt::AltModifier);
            QCOMPARE(openedName(*form), QString::fromLatin1(name));
        }
        QCOMPARE(form->statusBar()->currentMessage(), QStringLiteral("フォルダーの最初の写真です"));
        QCOMPARE(form->PageControl1->currentWidget(), form->TabSheetGPS);
    }

    // .jpg and .jpeg pass in any letter case, while c.png and d.txt do not. The directory named
    // d1.jpg sorts between b and e and must be passed over although its name fits.
    void onlyJpegsOfAnyCaseAreVisited() {
        ConfigHome home;
        Folder folder({"a.JPG", "b10.Jpg", "b2.jpeg", "c.png", "d.txt", "e.JPEG", ".f.jpg"});
        QDir(folder.dir.path()).mkdir(QStringLiteral("d1.jpg")); // a folder, not a photo
        auto form = newWindow();
        form->FileOpen(folder.path("a.JPG"));
        QStringList visited;
        for (int i = 0; i < 5; ++i) {
            form->MM_FNext->trigger();
            visited << openedName(*form);
        }
        // From a.JPG the natural order gives b2.jpeg, b10.Jpg and e.JPEG. After the last photo,
        // each further step keeps e.JPEG.
        QCOMPARE(visited, (QStringList{"b2.jpeg", "b10.Jpg", "e.JPEG", "e.JPEG", "e.JPEG"}));

        // From a photo that is gone meanwhile, its neighbours by name.
        QFile::remove(folder.path("b10.Jpg"));
        // The removed b10.Jpg is opened by name, and Previous is expected to reach b2.jpeg, the
        // name just before it.
        form->FileOpen(folder.path("b10.Jpg"));
        form->MM_FPrev->trigger();
        QCOMPARE(openedName(*form), QStringLiteral("b2.jpeg"));
    }

    void leavingUnsavedChangesAsksFirst_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("answer");
        // Four ways of leaving by three answers give twelve rows.
        for (const char* route : {"next", "reload", "drop", "close"})
            for (const char* answer : {"保存", "保存しない", "キャンセル"})
                QTest::addRow("%s %s", route, answer) << route << QString::fromUtf8(answer);
    }
    void leavingUnsavedChangesAsksFirst() {
        QFETCH(QString, route);
        QFETCH(QString, answer);
        ConfigHome home;
        Folder folder({"img1.jpg", "img2.jpg"});
        const QString photo = folder.path("img1.jpg");
        const QByteArray original = bytesOf(photo);
        auto form = activeWindow();
        form->FileOpen(photo);
        QVERIFY(!form->windowTitle().endsWith('*'));
        // Editing a text field marks the title with '*'.
        form->Edit010E->setText("Harbour at dusk");
        QVERIFY(form->windowTitle().endsWith("[img1.jpg]*"));

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(folder.path("img2.jpg"))});
        // The enter event is sent before the drop, as a real drag delivers them, both at the same
        // point.
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, {});
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, {});
        const std::map<QString, std::function<void()>> routes = {
            {"next", [&] { form->MM_FNext->trigger(); }},
            {"reload", [&] { form->SB_FR->click(); }},
            {"drop", [&] {
                 QApplication::sendEvent(form.get(), &enter);
                 QApplication::sendEvent(form.get(), &drop);
             }},
            {"close", [&] { form->MM_FX->trigger(); }},
        };
        // The question box is answered with the row's button while the chosen route runs.
        Boxes boxes = answering(answer, routes.at(route));
        boxes.questionButtons.sort(); // in the order the desktop's guidelines lay them out
        QCOMPARE(boxes.questionButtons, (QStringList{"キャンセル", "保存", "保存しない"}));
        QCOMPARE(boxes.texts,
                 QStringList{"「img1.jpg」への変更は保存されていません。保存しますか？"});

        // Only 保存 changes the file's bytes. キャンセル keeps the photo, the text, the mark and the
        // window. Otherwise close hides the window, reload reopens img1.jpg without the edit, and
        // next or drop opens img2.jpg.
        const bool saved = answer == "保存", stayed = answer == "キャンセル";
        QCOMPARE(bytesOf(photo) != original, saved);
        if (stayed) {
            QCOMPARE(form->CurrentFileName, photo);
            QCOMPARE(form->Edit010E->text(), QStringLiteral("Harbour at dusk"));
            QVERIFY(form->windowTitle().endsWith('*'));
            QVERIFY(form->isVisible());
        } else if (route == "close") {
            QVERIFY(!form->isVisible());
        } else {
            QCOMPARE(openedName(*form), route == "reload" ? "img1.jpg" : "img2.jpg");
            QVERIFY(!form->windowTitle().endsWith('*'));
        }
        if (saved) {
            // Reopening proves the text reached the file, not only the field.
            form->FileOpen(photo);
            QCOMPARE(form->Edit010E->text(), QStringLiteral("Harbour at dusk"));
        }
    }

    // A position placed but not applied with 更新 is an unsaved change like any other: marked,
    // and offered when the photo is left (保存 applies it first).
    void aPositionNotYetAppliedIsOfferedBeforeLeaving_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("answer");
        for (const char* way : {"paste", "typed", "shown"})
            for (const char* answer : {"保存", "保存しない", "キャンセル"})
                QTest::addRow("%s, %s", way, answer) << way << answer;
    }
    // Pasting with Ctrl+Shift+V, typing into the fields and ShowPosition must each leave
    // -33.856784 as 33 degrees and mark the title.
    void aPositionNotYetAppliedIsOfferedBeforeLeaving() {
        QFETCH(QString, way);
        QFETCH(QString, answer);
        ConfigHome home;
        Folder folder({"img1.jpg", "img2.jpg"});
        const QString photo = folder.path("img1.jpg");
        const QByteArray original = bytesOf(photo);
        auto form = activeWindow();
        form->FileOpen(photo);
        QVERIFY(!form->HasUnsavedChanges());
        if (way == "paste") {
            QGuiApplication::clipboard()->setText("-33.856784, 151.215297");
            QTest::keyClick(form.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        } else if (way == "typed") {
            // Index 1 of the latitude box is 南緯, as the last check of this test shows.
            form->ComboBoxLatitude->setCurrentIndex(1);
            form->EditLat1->setText("33");
        } else {
            form->ShowPosition(-33.856784, 151.215297);
        }
        QCOMPARE(form->EditLat1->text(), QStringLiteral("33"));
        QVERIFY(form->windowTitle().endsWith("[img1.jpg]*"));

        const Boxes boxes = answering(answer, [&] { form->MM_FNext->trigger(); });
        // Exactly one box, the question, whose text names the position as not yet applied.
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains("まだ「更新」で適用されていません"), qPrintable(boxes.texts[0]));
        if (answer == "キャンセル") {
            QCOMPARE(openedName(*form), QStringLiteral("img1.jpg"));
            QCOMPARE(form->EditLat1->text(), QStringLiteral("33"));
            QVERIFY(form->HasUnsavedChanges());
            return;
        }
        QCOMPARE(openedName(*form), QStringLiteral("img2.jpg"));
        // Both 保存 and 保存しない leave the next photo without unsaved changes.
        QVERIFY(!form->HasUnsavedChanges());
        form->FileOpen(photo);
        if (answer == "保存しない") {
            // With 保存しない the file keeps its original bytes.
            QCOMPARE(bytesOf(photo), original);
            return;
        }
        // With 保存 the position was applied before saving, so reopening shows 南緯 33.
        QCOMPARE(latitudeFields(*form).mid(0, 2), (QStringList{"南緯", "33"}));
    }

    void aSaveThatFailsKeepsThePhotoAndItsChanges() {
        ConfigHome home;
        Folder folder({"img1.jpg", "img2.jpg"});
        auto form = newWindow();
        form->FileOpen(folder.path("img1.jpg"));
        form->Edit013B->setText("Hanako");
        // Another program takes the file away: saving over it is refused.
        QFile::remove(folder.path("img1.jpg"));
        // 保存 is chosen on the question, but the save fails. A second box reports it, and the
        // window must neither leave img1.jpg nor drop the typed artist.
        const Boxes boxes = answering("保存", [&] { form->MM_FNext->trigger(); });
        QCOMPARE(boxes.texts.size(), 2);
        QVERIFY2(boxes.texts[1].startsWith("保存できませんでした。"), qPrintable(boxes.texts[1]));
        QCOMPARE(openedName(*form), QStringLiteral("img1.jpg"));
        QCOMPARE(form->Edit013B->text(), QStringLiteral("Hanako"));
        QVERIFY(form->HasUnsavedChanges());
    }

    void theTitleMarksWhatIsNotSaved() {
        ConfigHome home;
        Folder folder({"img1.jpg"});
        auto form = newWindow();
        form->FileOpen(folder.path("img1.jpg"));
        // The title of the freshly opened photo, without the mark, is the reference for each later
        // state.
        const QString clean = form->windowTitle();
        QVERIFY(clean.endsWith("[img1.jpg]"));

        // A text changed and changed back is no change.
        const QString artist = form->Edit013B->text();
        // The mark follows a comparison with the opened value, so appending x marks the title and
        // putting the old text back clears it.
        form->Edit013B->setText(artist + "x");
        QCOMPARE(form->windowTitle(), clean + "*");
        form->Edit013B->setText(artist);
        QCOMPARE(form->windowTitle(), clean);
        form->RichEdit9286->setPlainText("コメント");
        QCOMPARE(form->windowTitle(), clean + "*");
        // Saving clears the mark.
        form->MM_FS->trigger();
        QCOMPARE(form->windowTitle(), clean);

        // A position applied with 更新 or removed with 消去, until it is saved.
        for (QPushButton* button : {form->BitBtnUpdateGPS, form->BitBtnRemove}) {
            // Each click is undone by reloading and answering 保存しない. Exactly one question box is
            // expected, and the title must be clean again.
            button->click();
            QCOMPARE(form->windowTitle(), clean + "*");
            QVERIFY(answering("保存しない", [&] { form->SB_FR->click(); }).texts.size() == 1);
            QCOMPARE(form->windowTitle(), clean);
        }

        // A file that could not be opened has nothing to save, and leaving it asks nothing.
        writeText(folder.path("img1.jpg"), "no picture");
        // The file now holds plain text, so opening it fails. Typing afterwards leaves no mark,
        // and reloading must raise no box at all, whatever answer is offered.
        form->FileOpen(folder.path("img1.jpg"));
        form->Edit010E->setText("typed");
        QVERIFY(!form->windowTitle().endsWith('*'));
        QVERIFY(answering("キャンセル", [&] { form->SB_FR->click(); }).texts.isEmpty());
    }

    void aPastedPositionFillsTheFieldsAndShowsThePlace_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("fields");
        // 35.681236° is 35° plus 0.681236 × 60 = 40.87416′, so 40′, plus 0.87416 × 60 = 52.4496″,
        // shown to a hundredth as 52.45.
        QTest::newRow("decimal") << "35.681236, 139.767125"
                                 << QStringList{"北緯", "35", "40", "52.45",
                                                "東経", "139", "46", "1.65"};
        // A minus sign turns the direction: -33.856784 gives 南緯 33° 51′ 24.42″ and -70.654321
        // gives 西経 70° 39′ 15.56″. A space alone separates the two numbers here.
        QTest::newRow("south and west")
            << "-33.856784 -70.654321"
            << QStringList{"南緯", "33", "51", "24.42", "西経", "70", "39", "15.56"};
        // Written degrees, minutes and seconds are taken as they stand, with whole seconds.
        QTest::newRow("japanese") << "北緯35度40分52秒 東経139度46分1秒"
                                  << QStringList{"北緯", "35", "40", "52",
                                                 "東経", "139", "46", "1"};
        // The last two numbers of the map address are the position; the zoom 17 before them is not
        // used.
        QTest::newRow("map address")
            << "https://www.openstreetmap.org/#map=17/-33.856784/151.215297"
            << QStringList{"南緯", "33", "51", "24.42", "東経", "151", "12", "55.07"};
    }
    void aPastedPositionFillsTheFieldsAndShowsThePlace() {
        QFETCH(QString, text);
        QFETCH(QStringList, fields);
        ConfigHome home;
        auto form = newWindow();
        QGuiApplication::clipboard()->setText(text);
        // A valid paste raises no message box.
        QCOMPARE(answering("", [&] { form->PMGPS_Paste->trigger(); }).texts, QStringList());
        QCOMPARE(position(*form), fields);
        QCOMPARE(form->PageControl1->currentWidget(), form->TabSheetGPS);
        // Shown as 場所を表示 shows it.
        const QString shown = form->LabelURL->text();
        form->ButtonFindPlace->click();
        // Show place is expected to produce the very same address, at zoom 15.
        QCOMPARE(shown, form->LabelURL->text());
        QVERIFY(shown.contains("&zoom=15"));
    }

    void aRefusedPasteSaysWhyAndChangesNothing() {
        ConfigHome home;
        auto form = newWindow();
        // A known position, with index 0 for north and east, that every refusal must leave
        // untouched along with the map address.
        setFields(*form, 0, {"43", "3", "43.56"}, 0, {"141", "21", "15.84"});
        const QStringList before = position(*form);
        const QString map = form->LabelURL->text();
        const std::pair<const char*, const char*> refusals[] = {
            {"hello", "位置として読み取れません"},
            {"95, 10", "緯度 95 は -90 から 90 の範囲外です"},
            {"35.6", "緯度と経度の両方が必要です"},
        };
        // Each text gives exactly one box containing its reason: no number at all, a latitude of
        // 95 outside -90 to 90, and a single number.
        for (const auto& [text, reason] : refusals) {
            QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
            const Boxes boxes = answering("", [&] { form->PMGPS_Paste->trigger(); });
            QCOMPARE(boxes.texts.size(), 1);
            QVERIFY2(boxes.texts[0].contains(QString::fromUtf8(reason)), qPrintable(boxes.texts[0]));
            QCOMPARE(position(*form), before);
            QCOMPARE(form->LabelURL->text(), map);
        }
    }

    void copyGivesSignedDecimalDegrees_data() {
        QTest::addColumn<int>("ns");
        QTest::addColumn<QStringList>("lat");
        QTest::addColumn<int>("ew");
        QTest::addColumn<QStringList>("lon");
        QTest::addColumn<QString>("copied");
        // 35 + 40/60 + 52.4496/3600 = 35.681236 and 139 + 46/60 + 1.65/3600 = 139.767125, joined
        // by a comma and a space.
        QTest::newRow("north east") << 0 << QStringList{"35", "40", "52.4496"} << 0
                                    << QStringList{"139", "46", "1.65"}
                                    << "35.681236, 139.767125";
        // Index 1 on both boxes makes each value negative: 33 + 51/60 + 24.4224/3600 = 33.856784
        // and 70 + 39/60 + 15.5556/3600 = 70.654321.
        QTest::newRow("south west") << 1 << QStringList{"33", "51", "24.4224"} << 1
                                    << QStringList{"70", "39", "15.5556"}
                                    << "-33.856784, -70.654321";
        // Minutes are added without a range check: 10 + 90/60 = 11.5 and 36/3600 = 0.01, each
        // printed with six decimals.
        QTest::newRow("minutes over 60 still add up")
            << 0 << QStringList{"10", "90", "0"} << 0 << QStringList{"0", "0", "36"}
            << "11.500000, 0.010000";
        // South and west zeros must print 0.000000, never -0.000000.
        QTest::newRow("no minus zero") << 1 << QStringList{"0", "0", "0"} << 1
                                       << QStringList{"0", "0", "0"} << "0.000000, 0.000000";
    }
    void copyGivesSignedDecimalDegrees() {
        QFETCH(int, ns);
        QFETCH(QStringList, lat);
        QFETCH(int, ew);
        QFETCH(QStringList, lon);
        QFETCH(QString, copied);
        ConfigHome home;
        auto form = newWindow();
        setFields(*form, ns, lat, ew, lon);
        form->PMGPS_Copy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    }

    void shortcutsPasteAndCopyAndThePastedPlaceIsSaved() {
        ConfigHome home;
        Folder folder({"img1.jpg"});
        auto form = activeWindow();
        form->FileOpen(folder.path("img1.jpg"));
        // A geo: address with an extra ;u=10 part is accepted as a position.
        QGuiApplication::clipboard()->setText("geo:-33.856784,151.215297;u=10");
        QTest::keyClick(form.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(form->EditLat1->text(), QStringLiteral("33"));
        // Update applies the pasted fields and Save writes them. Reopening then loads the tags
        // back into ExifDetails.
        form->BitBtnUpdateGPS->click();
        form->MM_FS->trigger();
        form->FileOpen(folder.path("img1.jpg"));
        using namespace ExifDetails;
        // The test expects -1 with the southern latitude and 1 with the eastern longitude.
        QCOMPARE(Tag01, -1);
        QCOMPARE(Tag03, 1);
        // Degrees, minutes and seconds must add back to the pasted value within 2e-6°. Rounding
        // seconds to a hundredth costs at most 0.005″, about 1.4e-6°.
        QVERIFY(std::abs(Tag02A + Tag02B / 60 + Tag02C / 3600 - 33.856784) < 2e-6);
        QVERIFY(std::abs(Tag04A + Tag04B / 60 + Tag04C / 3600 - 151.215297) < 2e-6);

        // Copied from the fields, which hold the seconds to a hundredth (24.42″).
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(form.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        // 33 + 51/60 + 24.42/3600 = 33.856783, one millionth below the pasted 33.856784. 151 +
        // 12/60 + 55.07/3600 rounds back to 151.215297.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("-33.856783, 151.215297"));
    }
};

// Returns a new SeriesTest created without a parent.
QObject* newSeriesTest() {
    return new SeriesTest;
}

#include "SeriesTest.moc"
