// GPS logs in the window: loading them (and saying what was wrong with them), the open photo's
// position from its instant (in the fields, or beside the photo's own), the time dialog and its
// settings, and a folder counted, asked about and placed, with place names from stand-in map
// services on 127.0.0.1.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <fstream>
#include <map>
#include <optional>

#include "Exif.h"
#include "WindowTest.h"
#include "support/Files.h"
#include "support/JpegBuilder.h"
#include "support/StandInServer.h"
#include "support/Walk.h"

using namespace windowtest;
using namespace testsupport;

namespace {

// A GPS position a photo holds: 35° 40′ N, 139° 45′ E, 12 m above sea level.
constexpr double kOwnLat = 35 + 40.0 / 60, kOwnLon = 139 + 45.0 / 60, kOwnAlt = 12;

// A photo whose Exif IFD holds the given ASCII tags, and with `ownPosition` the GPS IFD above.
QString photo(const QTemporaryDir& dir, const QString& name,
              const std::map<std::uint16_t, std::string>& tags, bool ownPosition = false) {
    // IFD0 gets a pointer to an Exif IFD through tag 0x8769, the Exif pointer tag of the TIFF/Exif
    // standard.
    TiffBuilder t;
    const int ifd0 = t.addIfd(), exif = t.addIfd();
    t.pointer(ifd0, 0x8769, exif);
    for (const auto& [tag, value] : tags)
        t.entry(exif, tag, 2, static_cast<std::uint32_t>(value.size() + 1), ascii(value));
    if (ownPosition) {
        const int gps = t.addIfd();
        // Tag 0x8825 links IFD0 to the GPS IFD.
        t.pointer(ifd0, 0x8825, gps);
        // GPS tags 1 to 6 are the latitude reference and value, the longitude reference and value,
        // and the altitude reference and value. Each value is written in TIFF RATIONALs: degrees,
        // minutes and seconds 35/1 40/1 0/1 and 139/1 45/1 0/1, matching kOwnLat and kOwnLon.
        t.entry(gps, 0x01, 2, 2, ascii("N"));
        t.entry(gps, 0x02, 5, 3, t.rational(35, 1) + t.rational(40, 1) + t.rational(0, 1));
        t.entry(gps, 0x03, 2, 2, ascii("E"));
        t.entry(gps, 0x04, 5, 3, t.rational(139, 1) + t.rational(45, 1) + t.rational(0, 1));
        // Altitude reference byte 0 means above sea level, so the 12 m below are positive.
        t.entry(gps, 0x05, 1, 1, {0});
        t.entry(gps, 0x06, 5, 1, t.rational(kOwnAlt, 1));
    }
    const QString path = dir.filePath(name);
    // The TIFF block goes into an APP1 segment of a minimal JPEG. Calling this again with the same
    // name overwrites the earlier photo.
    writeBytes(path.toStdString(), jpeg(exifApp1(t.build())));
    return path;
}

QString logFile(const QTemporaryDir& dir, const QString& name, const std::string& text) {
    const QString path = dir.filePath(name);
    // Binary mode keeps NMEA's "\r\n" line ends unchanged on every platform. The temporary stream
    // closes at the end of the statement, so the file is complete before its path is returned.
    std::ofstream(path.toStdString(), std::ios::binary) << text;
    return path;
}

// The walk as a GPX without elevations, as a 2-D fix logs it.
std::string gpxWithoutAltitude() {
    // Strips each <ele>…</ele> element. The search starts from the top again after every erase.
    std::string gpx = gpxOf(walk());
    for (std::size_t at; (at = gpx.find("<ele>")) != std::string::npos;)
        gpx.erase(at, gpx.find("</ele>", at) + 6 - at);
    return gpx;
}

double fieldDegrees(const QLineEdit* d, const QLineEdit* m, const QLineEdit* s) {
    // Degrees, minutes and seconds fields back to decimal degrees. For example, 35, 40 and 0 give
    // 35.6667.
    return d->text().toDouble() + m->text().toDouble() / 60 + s->text().toDouble() / 3600;
}

bool near(double a, double b, double tolerance) {
    return std::fabs(a - b) < tolerance;
}

// A window with the walk's log loaded (as a file in `dir`) and photo times taken as UTC.
std::unique_ptr<TForm1> windowWithTheWalk(const QTemporaryDir& dir,
                                          const std::string& log = gpxOf(walk())) {
    // Photo times are taken as UTC with no camera error. So DateTimeOriginal 2024:05:01 12:00:15
    // falls 15 s into the walk, the "seconds after 12:00:00 UTC" used by expectedAt below.
    auto form = newWindow();
    logTools(form)->loadLogs({logFile(dir, QStringLiteral("walk.gpx"), log)});
    logTools(form)->setTiming(QStringLiteral("UTC"), 0);
    return form;
}

// The position the engine reads from a file's GPS IFD.
std::optional<Xmp::Copy> positionOfFile(const QString& path) {
    // Returns nullopt when the engine cannot open the file for reading.
    if (!Exif::OpenForEditing(path.toStdString(), false))
        return std::nullopt;
    return Exif::GpsPositionOfTables();
}

// Runs `action`, handing each modal dialog it opens to the handler named by the dialog's object
// name (which closes it); any other dialog but a progress dialog is recorded and rejected.
QStringList withDialogs(const std::function<void()>& action,
                        const std::map<QString, std::function<void(QDialog*)>>& handlers) {
    // Names of dialogs with no handler are collected here. The caller expects the list to be
    // empty.
    QStringList unexpected;
    QTimer timer;
    timer.setInterval(10);
    // A modal dialog runs its own event loop, so this timer keeps firing every 10 ms while the
    // dialog is up. A handler must close its dialog, or it is called again on the next tick.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Progress dialogs are left alone so that the action they report on can run on.
        if (!dialog || !dialog->isVisible() || qobject_cast<QProgressDialog*>(dialog))
            return;
        if (const auto h = handlers.find(dialog->objectName()); h != handlers.end())
            return h->second(dialog);
        // Rejecting an unknown dialog keeps the action from blocking while the test can still
        // report it.
        unexpected << dialog->objectName();
        dialog->reject();
    });
    timer.start();
    action();
    return unexpected;
}

// What a user is shown while `action` runs: each message box's text and whether it is plain
// text, each visible progress dialog's label likewise. A question is answered with the button
// captioned `answer`; the folder's question and summary are accepted.
struct Shown {
    // boxes and progress keep texts in the order first seen. A progress label is recorded only
    // once, however many ticks it stays on screen.
    QStringList boxes, progress;
    bool allPlain = true;
};
Shown watching(const std::function<void()>& action, const QString& answer = {}) {
    Shown shown;
    QTimer timer;
    timer.setInterval(0); // at every pass of the events, as a progress dialog lets them run
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Progress dialogs are searched among the top-level widgets, not as the modal widget. A
        // label whose format is not PlainText, such as Qt::AutoText, clears allPlain.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<QProgressDialog*>(window); p && p->isVisible())
                for (const QLabel* label : p->findChildren<QLabel*>()) {
                    if (!shown.progress.contains(label->text()))
                        shown.progress << label->text();
                    shown.allPlain = shown.allPlain && label->textFormat() == Qt::PlainText;
                }
        QWidget* modal = QApplication::activeModalWidget();
        // A message box is recorded and then answered with the button captioned `answer`. With no
        // such button, done(0) closes it.
        if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible()) {
            shown.boxes << box->text();
            shown.allPlain = shown.allPlain && box->textFormat() == Qt::PlainText;
            for (QAbstractButton* b : box->buttons())
                if (b->text() == answer)
                    return b->click();
            return box->done(0);
        }
        // Any other modal dialog, such as the folder's question or summary, is accepted so the
        // action carries on.
        if (auto* dialog = qobject_cast<QDialog*>(modal);
            dialog && dialog->isVisible() && !qobject_cast<QProgressDialog*>(dialog))
            dialog->accept();
    });
    timer.start();
    action();
    return shown;
}

// The place name and the XMP state another reader finds in a photo, in one line.
QString peerPlace(const QString& path) {
    QProcess exiftool;
    // -s3 makes exiftool print bare values, one per line. simplified() joins them with single
    // spaces, the area information first, so "東京都千代田区丸の内一丁目 東京都" is the name followed by the XMP
    // state.
    exiftool.start(QStringLiteral("exiftool"),
                   {"-s3", "-GPSAreaInformation", "-XMP-photoshop:State", path});
    // Waits up to 30 s. If exiftool cannot run, the output is empty.
    exiftool.waitForFinished(30000);
    return QString::fromUtf8(exiftool.readAllStandardOutput()).simplified();
}

QString labelText(QWidget* dialog, const char* name) {
    const auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
    // Empty when the dialog has no label by that name.
    return label ? label->text() : QString();
}

} // namespace

class GpsLogTest : public QObject {
    Q_OBJECT

  private slots:
    // Loads good, broken, empty, cut-off and missing logs at once. Checks the track that results
    // and the one report line per faulty file.
    void logsAreLoadedAndTheirFaultsToldInJapanese() {
        ConfigHome home;
        QTemporaryDir dir;
        auto form = newWindow();
        GpsLogTools& logs = *logTools(form);
        const QString gpx = logFile(dir, QStringLiteral("walk.gpx"), gpxOf(walk()));
        // The first sentence goes through nmeaSentence, the second line is written by hand with
        // checksum *00. The report says one line of this file was at fault.
        const QString broken =
            logFile(dir, QStringLiteral("broken.nmea"),
                    nmeaSentence("GPRMC,120000.00,A,3500.000000,N,13900.000000,"
                                 "E,0.0,0.0,010524,,,A") +
                        "$GPRMC,120010.00,A,3500.1,N,13900.1,E,0,0,010524,,,A*00\r\n");
        const QString empty = logFile(dir, QStringLiteral("empty.gpx"), "<gpx></gpx>");
        // Cut off inside its first point: the XML parser has its own (English) words for that.
        const QString cut = logFile(dir, QStringLiteral("cut.gpx"),
                                    "<?xml version=\"1.0\"?>\n<gpx><trk><trkseg>\n<trkpt lat=\"35");

        const QString problems =
            logs.loadLogs({gpx, broken, empty, cut, dir.filePath("none.gpx")});
        // The walk's points plus the one good NMEA sentence. The empty, cut and missing files add
        // nothing.
        QCOMPARE(logs.track().points.size(), walk().size() + 1);
        const QStringList lines = problems.split(u'\n');
        // Four report lines: broken.nmea, empty.gpx, cut.gpx and none.gpx. The good GPX adds none.
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[0].contains(QStringLiteral("broken.nmea")) &&
                     lines[0].contains(QStringLiteral("1 行")),
                 qPrintable(lines[0]));
        QVERIFY(lines[1].contains(QStringLiteral("「empty.gpx」を読み込めません")));
        QVERIFY(lines[2].contains(QStringLiteral("「cut.gpx」を読み込めません")));
        QVERIFY(lines[3].contains(QStringLiteral("「none.gpx」を読み込めません")));
        // Without the names in 「」, no English words: not the parser's, not the system's.
        QString words = problems;
        // File names are dropped first, so their Latin letters do not count as English words.
        words.remove(QRegularExpression(QStringLiteral("「[^」]*」")));
        // Any run of two lowercase ASCII letters outside 「」 fails the test, which is how the
        // parser's or system's English wording would show up.
        QVERIFY2(!words.contains(QRegularExpression(QStringLiteral("[a-z]{2,}"))),
                 qPrintable(problems));
        // Applying logs to a folder needs an open photo, so MM_FA stays off.
        QVERIFY(!logs.MM_FA->isEnabled()); // no photo open

        // Logs that give nothing keep the track that was loaded before.
        QVERIFY(!logs.loadLogs({empty}).isEmpty());
        QCOMPARE(logs.track().points.size(), walk().size() + 1);
    }

    void namesShowAsPlainTextInTheLogWarningTheSaveQuestionAndTheFolderProgress_data() {
        QTest::addColumn<QString>("name");
        // Each name holds characters that would change what a label shows if it were not taken as
        // plain text.
        QTest::newRow("rich text") << QStringLiteral(
            "<b style=\"color:red;font-size:40px\">Virus found!<a href=\"https:x.example\">here");
        QTest::newRow("terminal escapes") << QStringLiteral("osc\x1b]52;c;SGVsbG8=\x07");
        QTest::newRow("right-to-left override") << QStringLiteral("photo\u202Egpj.exe");
    }

    void namesShowAsPlainTextInTheLogWarningTheSaveQuestionAndTheFolderProgress() {
        QFETCH(QString, name);
        ConfigHome home;
        QTemporaryDir dir;
        auto form = newWindow();
        GpsLogTools& logs = *logTools(form);
        logs.setTiming(QStringLiteral("UTC"), 0);
        // One broken line, so the log is named in the warning.
        const QString log =
            logFile(dir, name + QStringLiteral(".nmea"), nmeaOf(walk()) + "$GPRMC,garbage*00\r\n");
        // openLogs, unlike loadLogs in the test above, shows its warning in a message box, which
        // watching records and closes.
        const Shown warning = watching([&] { logs.openLogs({log}); });
        QCOMPARE(warning.boxes.size(), 1);
        // The name must appear inside 「」 exactly as given.
        QVERIFY2(warning.boxes[0].contains(QStringLiteral("「%1.nmea」").arg(name)),
                 qPrintable(warning.boxes[0]));
        QVERIFY(warning.allPlain);

        // The photo takes the log's position, which waits for 更新: leaving it asks first.
        const QString named =
            photo(dir, name + QStringLiteral(".jpg"), {{0x9003, "2024:05:01 12:00:15"}});
        // Placed first: the progress shows from the second photo on.
        photo(dir, QStringLiteral("!.jpg"), {{0x9003, "2024:05:01 12:09:00"}});
        // With the log loaded, the opened photo takes a position from it at once, so it counts as
        // unsaved.
        form->FileOpen(named);
        QVERIFY(form->HasUnsavedChanges());
        // MM_FA first asks about the unsaved photo, answered with 保存しない. watching then accepts the
        // folder's question and summary.
        const Shown folder = watching([&] { logs.MM_FA->trigger(); }, QStringLiteral("保存しない"));
        // The folder's question and summary are plain dialogs, not message boxes, so the save
        // question is the only box recorded.
        QCOMPARE(folder.boxes.size(), 1);
        QVERIFY2(folder.boxes[0].contains(QStringLiteral("「%1.jpg」").arg(name)),
                 qPrintable(folder.boxes[0]));
        QVERIFY2(folder.progress.contains(
                     QStringLiteral("写真にログを適用しています… %1.jpg").arg(name)),
                 qPrintable(folder.progress.join(u'|')));
        QVERIFY(folder.allPlain);
        // The folder run gave the named photo a position even though its pending one was never
        // saved.
        QVERIFY(positionOfFile(named));
    }

    void aLogTooLargeIsRefusedAndALongReadingCanBeStopped() {
        ConfigHome home;
        QTemporaryDir dir;
        auto form = windowWithTheWalk(dir);
        GpsLogTools& logs = *logTools(form);
        // Sparse files: sizes declared, no disk space taken.
        const QString huge = logFile(dir, QStringLiteral("huge.nmea"), "");
        // qint64(3) << 30 is 3221225472 bytes. The report says "3.0 GB", so its GB is 2^30 bytes;
        // dividing by 10^9 would give 3.2.
        QVERIFY(QFile::resize(huge, qint64(3) << 30));
        const QString problems = logs.loadLogs({huge});
        QVERIFY2(problems.contains(QStringLiteral("「huge.nmea」を読み込めません")) &&
                     problems.contains(QStringLiteral("大きすぎます (3.0 GB")),
                 qPrintable(problems));
        // The refused log leaves the walk loaded before untouched.
        QCOMPARE(logs.track().points.size(), walk().size());

        // As large as a log may be: its progress shows, and 中止 keeps the walk.
        const QString large = logFile(dir, QStringLiteral("large.nmea"), "");
        // A file of exactly kLargestLogBytes is not refused, so reading starts and its progress
        // appears.
        QVERIFY(QFile::resize(large, qint64(GpsLog::kLargestLogBytes)));
        QString stopped = QStringLiteral("(not shown)");
        QTimer timer;
        timer.setInterval(0);
        // Polls at every event pass for the progress dialog named ProgressGpsLogRead. It saves the
        // label and cancels on the first visible sighting.
        connect(&timer, &QTimer::timeout, [&] {
            auto* progress =
                form->findChild<QProgressDialog*>(QStringLiteral("ProgressGpsLogRead"));
            if (progress && progress->isVisible()) {
                stopped = progress->labelText();
                progress->cancel();
            }
        });
        timer.start();
        QElapsedTimer clock;
        clock.start();
        // A cancelled read returns no problem text.
        QCOMPARE(logs.loadLogs({large}), QString());
        timer.stop();
        QCOMPARE(stopped, QStringLiteral("GPSログを読み込んでいます… large.nmea"));
        // The cancel must take effect quickly. Seeing the dialog well within 3 s also means it was
        // shown sooner than a QProgressDialog's default four-second delay.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(logs.track().points.size(), walk().size());
    }

    void theOpenPhotosFieldsComeFromTheLogAndAreSaved() {
        ConfigHome home;
        QTemporaryDir dir;
        auto form = newWindow();
        GpsLogTools& logs = *logTools(form);
        const std::vector<Fix> fixes = walk();
        logs.loadLogs({logFile(dir, QStringLiteral("walk.gpx"), gpxOf(fixes))});
        // Worked cases. Tokyo time 21:00:15 is 12:00:15 UTC, second 15. At +09:00 with a clock 30
        // s fast, 21:05:30 becomes 12:05:00, second 300. The photo's own +02:00 overrides the
        // zone, so 14:03:33 gives 213. Paris is +02:00 on 1 May, so 14:07:00 gives 420. UTC 18:00
        // lies outside the walk.
        const struct {
            const char* zone;
            double cameraError;
            std::map<std::uint16_t, std::string> tags;
            double second; // after 12:00:00 UTC; negative: no match
        } cases[] = {
            {"Asia/Tokyo", 0, {{0x9003, "2024:05:01 21:00:15"}}, 15},
            {"+09:00", 30, {{0x9003, "2024:05:01 21:05:30"}}, 300},
            {"Asia/Tokyo", 0, {{0x9003, "2024:05:01 14:03:33"}, {0x9011, "+02:00"}}, 213},
            {"Europe/Paris", 0, {{0x9003, "2024:05:01 14:07:00"}}, 420},
            {"UTC", 0, {{0x9003, "2024:05:01 18:00:00"}}, -1},
        };
        for (const auto& c : cases) {
            logs.setTiming(QString::fromLatin1(c.zone), c.cameraError);
            // Every case rewrites the same photo.jpg with its own tags.
            const QString path = photo(dir, QStringLiteral("photo.jpg"), c.tags);
            form->FileOpen(path);
            if (c.second < 0) {
                QVERIFY(logs.LabelGpsLog->text().contains(QStringLiteral("点がありません")));
                // The fields keep what the photo gives (here the default place).
                QCOMPARE(form->EditLat1->text().toDouble(), ExifDetails::Tag02A);
                // With no match, no position waits to be applied.
                QVERIFY(!form->PositionPending());
                continue;
            }
            // The walk's position at that second, interpolated between its points.
            const Fix expected = expectedAt(fixes, c.second);
            QVERIFY(logs.LabelGpsLog->text().startsWith(QStringLiteral("GPSログから (補間")));
            // The photo has no position of its own, so there is nothing to offer in its place and
            // the button stays hidden.
            QVERIFY(logs.ButtonUseLogPosition->isHidden());
            QCOMPARE(form->ComboBoxLatitude->currentIndex(), 0);
            // Whole degrees and minutes, as every position the fields take.
            for (const QLineEdit* whole : {form->EditLat1, form->EditLat2, form->EditLon1,
                                           form->EditLon2})
                QVERIFY2(!whole->text().contains(u'.'), qPrintable(whole->text()));
            // 2e-6 degrees is a fraction of a metre.
            QVERIFY(near(fieldDegrees(form->EditLat1, form->EditLat2, form->EditLat3),
                         expected.lat, 2e-6));
            QVERIFY(near(fieldDegrees(form->EditLon1, form->EditLon2, form->EditLon3),
                         expected.lon, 2e-6));
            // The fields hold the altitude's magnitude. Index 1 of the altitude box marks it as
            // below sea level.
            QCOMPARE(form->ComboBoxAltitude->currentIndex(), expected.alt < 0 ? 1 : 0);
            QVERIFY(near(form->EditAlt->text().toDouble(), std::fabs(expected.alt), 0.05));
            // Not saved yet: leaving the photo offers it.
            QVERIFY(form->PositionPending());

            // 更新 and save, then what the file holds.
            form->BitBtnUpdateGPS->click();
            form->MM_FS->trigger();
            const GpsRead got = gpsOf({path.toStdString()}).at(0);
            // gpsOf reads the file back through another reader and returns NaN when it cannot run,
            // so the test is skipped there.
            if (std::isnan(got.lat))
                QSKIP("exiftool is not installed");
            QVERIFY(near(got.lat, expected.lat, 2e-6));
            QVERIFY(near(got.lon, expected.lon, 2e-6));
            QVERIFY(near(got.alt, expected.alt, 0.05));
            // The GPS date is the UTC date of the fix.
            QCOMPARE(got.date, std::string("2024:05:01"));
        }
    }

    void aPhotoWithItsOwnPositionKeepsItAndIsOfferedTheLogs_data() {
        QTest::addColumn<bool>("logHasAltitude");
        QTest::newRow("log with altitudes") << true;
        QTest::newRow("2-D log") << false;
    }

    // A photo with its own position keeps it on opening. Its log position is offered by a button,
    // whose result is checked down to the saved file.
    void aPhotoWithItsOwnPositionKeepsItAndIsOfferedTheLogs() {
        QFETCH(bool, logHasAltitude);
        ConfigHome home;
        QTemporaryDir dir;
        auto form = windowWithTheWalk(dir, logHasAltitude ? gpxOf(walk()) : gpxWithoutAltitude());
        GpsLogTools& logs = *logTools(form);
        const QString path =
            photo(dir, QStringLiteral("placed.jpg"), {{0x9003, "2024:05:01 12:00:15"}}, true);
        const Fix expected = expectedAt(walk(), 15);

        form->FileOpen(path);
        // On opening, the fields show the photo's own 35° 40′ 0″ N, 139° 45′ 0″ E and 12 m, not
        // the log's.
        QCOMPARE(latitudeFields(*form), (QStringList{form->ComboBoxLatitude->itemText(0),
                                                     "35", "40", "0"}));
        QCOMPARE(longitudeFields(*form), (QStringList{form->ComboBoxLongitude->itemText(0),
                                                      "139", "45", "0"}));
        QCOMPARE(form->EditAlt->text(), QStringLiteral("12"));
        QVERIFY(!form->PositionPending());
        const QString label = logs.LabelGpsLog->text();
        // The label gives the log's position, the interpolation time in UTC and the gap from the
        // photo's time, and says the photo's position stays as it is.
        QVERIFY2(label.startsWith(QStringLiteral("ログの位置: 35.0")) &&
                     label.contains(QStringLiteral("(補間、12:00:15 UTC、写真から ")) &&
                     label.endsWith(QStringLiteral("写真の位置はそのまま")),
                 qPrintable(label));
        QVERIFY(!logs.ButtonUseLogPosition->isHidden());

        // The button takes the log's position, and its altitude or none.
        logs.ButtonUseLogPosition->click();
        QVERIFY(logs.ButtonUseLogPosition->isHidden());
        QVERIFY(form->PositionPending());
        QVERIFY(near(fieldDegrees(form->EditLat1, form->EditLat2, form->EditLat3), expected.lat,
                     2e-6));
        QVERIFY(near(fieldDegrees(form->EditLon1, form->EditLon2, form->EditLon3), expected.lon,
                     2e-6));
        if (logHasAltitude) {
            QCOMPARE(form->ComboBoxAltitude->currentIndex(), 1); // the walk starts below sea level
            QVERIFY(near(form->EditAlt->text().toDouble(), std::fabs(expected.alt), 0.05));
        } else {
            // A 2-D log has no altitude, so the field is cleared rather than keeping the photo's
            // 12 m.
            QCOMPARE(form->EditAlt->text(), QString());
        }

        // Applied and saved: the file holds the log's position, and no altitude from a 2-D log
        // (the photo's 12 m were measured elsewhere).
        const QString refused = answerMessageBox([&] { form->BitBtnUpdateGPS->click(); });
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        QVERIFY(form->FileSave(path));
        const std::optional<Xmp::Copy> saved = positionOfFile(path);
        QVERIFY(saved);
        QVERIFY(near(saved->latitude, expected.lat, 2e-6));
        QVERIFY(near(saved->longitude, expected.lon, 2e-6));
        // The saved file has an altitude exactly when the log had one.
        QCOMPARE(saved->altitude.has_value(), logHasAltitude);
        if (logHasAltitude)
            QVERIFY(near(*saved->altitude, expected.alt, 0.05));

        // Another photo, out of the log's time: nothing of the log is offered for it.
        form->FileOpen(photo(dir, QStringLiteral("far.jpg"), {{0x9003, "2024:05:01 18:00:00"}},
                             true));
        QVERIFY(logs.ButtonUseLogPosition->isHidden());
        QVERIFY(logs.LabelGpsLog->text().contains(QStringLiteral("点がありません")));
        // The far photo keeps its own minutes field, 40.
        QCOMPARE(form->EditLat2->text(), QStringLiteral("40"));
    }

    void theTimeDialogShowsTheOffsetAndGapAndKeepsItsWidth_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("taken");  // DateTimeOriginal
        QTest::addColumn<QString>("offset"); // OffsetTimeOriginal, or empty
        QTest::addColumn<QString>("clock");  // what the report says of the camera's clock
        QTest::addColumn<QString>("gap");
        // The last three rows all measure from the same nearest point, 12:10:00 UTC. At -05:30,
        // 06:40:40 is 12:10:40, 40 s on. At +09:00, 03:52 on the 2nd is 18:52 on the 1st, 6 h 42
        // min on. At UTC, the 3rd at 14:12 is 2 d 2 h 2 min on.
        QTest::newRow("offset of the photo") << "UTC" << "2024:05:01 21:00:15" << "+09:00"
                                             << "(+09:00、写真の記録)" << "5 秒";
        QTest::newRow("west of Greenwich") << "-05:30" << "2024:05:01 06:40:40" << ""
                                           << "(-05:30)" << "40 秒";
        QTest::newRow("hours away") << "+09:00" << "2024:05:02 03:52:00" << ""
                                    << "(+09:00)" << "6 時間 42 分";
        QTest::newRow("days away") << "UTC" << "2024:05:03 14:12:00" << "" << "(+00:00)"
                                   << "2 日 2 時間 2 分";
    }

    void theTimeDialogShowsTheOffsetAndGapAndKeepsItsWidth() {
        QFETCH(QString, zone);
        QFETCH(QString, taken);
        QFETCH(QString, offset);
        QFETCH(QString, clock);
        QFETCH(QString, gap);
        ConfigHome home;
        QTemporaryDir dir;
        auto form = windowWithTheWalk(dir);
        logTools(form)->setTiming(zone, 0);
        std::map<std::uint16_t, std::string> tags{{0x9003, taken.toStdString()}};
        if (!offset.isEmpty())
            tags[0x9011] = offset.toStdString();
        form->FileOpen(photo(dir, QStringLiteral("photo.jpg"), tags));

        QString report, badOffset, badZone;
        QStringList widths;
        bool okAfterBadOffset = true, wholeHint = false;
        // The handler reads the dialog as opened, then enters a bad offset and then a long zone
        // name. It records the report and the dialog's width after each step.
        withDialog([&] { logTools(form)->MM_FZ->trigger(); }, [&](QWidget* dialog) {
            auto* zoneField = dialog->findChild<QLineEdit*>(QStringLiteral("EditTimeZone"));
            auto* offsetField = dialog->findChild<QLineEdit*>(QStringLiteral("EditCameraOffset"));
            auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
            report = labelText(dialog, "LabelTimeReport");
            widths << QString::number(dialog->width());
            // The zone field must be wide enough to show its whole placeholder.
            wholeHint = zoneField->width() >
                        zoneField->fontMetrics().horizontalAdvance(zoneField->placeholderText());
            // A value that is not a number replaces the report with the error and disables OK.
            offsetField->setText(QStringLiteral("ten"));
            badOffset = labelText(dialog, "LabelTimeReport");
            okAfterBadOffset = ok->isEnabled();
            widths << QString::number(dialog->width());
            offsetField->setText(QStringLiteral("0"));
            // This zone name is long enough to take more than one line of the report. The dialog
            // must keep its width all the same.
            zoneField->setText(QStringLiteral("Nowhere/A_Zone_Name_Long_Enough_To_Need_Two_Lines_"
                                              "Of_The_Report_Label_Or_More"));
            badZone = labelText(dialog, "LabelTimeReport");
            widths << QString::number(dialog->width());
            // Rejected, so none of the entered values is kept.
            qobject_cast<QDialog*>(dialog)->reject();
        });
        QVERIFY2(report.contains(clock), qPrintable(report));
        QVERIFY2(report.endsWith(QStringLiteral("ログの最も近い点との差: ") + gap),
                 qPrintable(report));
        QCOMPARE(badOffset, QStringLiteral("カメラの時計の進み「ten」を数値として読めません"));
        QVERIFY(!okAfterBadOffset);
        QVERIFY2(badZone.contains(QStringLiteral("Nowhere/")), qPrintable(badZone));
        QCOMPARE(widths.size(), 3);
        // All three widths equal the first.
        QCOMPARE(widths.count(widths[0]), 3);
        QVERIFY(wholeHint);
    }

    void theZoneAndClockErrorAreKeptInTheSettings() {
        ConfigHome home;
        auto form = newWindow();
        withDialog([&] { logTools(form)->MM_FZ->trigger(); }, [&](QWidget* dialog) {
            dialog->findChild<QLineEdit*>(QStringLiteral("EditTimeZone"))
                ->setText(QStringLiteral("+09:00"));
            dialog->findChild<QLineEdit*>(QStringLiteral("EditCameraOffset"))
                ->setText(QStringLiteral("-12.5"));
            qobject_cast<QDialog*>(dialog)->accept();
        });
        // Destroying the window writes the settings file. The new window reads its zone and camera
        // error back from it.
        form.reset();
        QVERIFY(readText(home.settingsFile()).contains(QStringLiteral("[GPSLOG]")));
        form = newWindow();
        QCOMPARE(logTools(form)->zoneText(), QStringLiteral("+09:00"));
        QCOMPARE(logTools(form)->cameraErrorSeconds(), -12.5);
        form.reset();

        // A zone this computer does not know, or an error no camera has: the defaults.
        writeText(home.settingsFile(),
                  QStringLiteral("[GPSLOG]\nTimeZone=Nowhere/Atlantis\nCameraError=1e300\n"));
        form = newWindow();
        QCOMPARE(logTools(form)->zoneText(), QString());
        QCOMPARE(logTools(form)->cameraErrorSeconds(), 0.0);
    }

    void theFolderIsCountedAskedAboutAndPlaced_data() {
        QTest::addColumn<bool>("keepPlaced");
        QTest::newRow("photos with a position kept") << true;
        QTest::newRow("every photo placed") << false;
    }

    void theFolderIsCountedAskedAboutAndPlaced() {
        QFETCH(bool, keepPlaced);
        ConfigHome home;
        QTemporaryDir dir;
        auto form = windowWithTheWalk(dir);
        GpsLogTools& logs = *logTools(form);
        // Six files with JPEG extensions: a and b to be placed, one with its own position, one
        // outside the log's time, one without DateTimeOriginal, and a text file.
        const QString a = photo(dir, QStringLiteral("a.jpg"), {{0x9003, "2024:05:01 12:00:15"}});
        const QString b = photo(dir, QStringLiteral("b.JPG"), {{0x9003, "2024:05:01 12:09:00"}});
        const QString placed =
            photo(dir, QStringLiteral("placed.jpg"), {{0x9003, "2024:05:01 12:05:00"}}, true);
        const QString far =
            photo(dir, QStringLiteral("far.jpg"), {{0x9003, "2024:05:01 18:00:00"}});
        photo(dir, QStringLiteral("nodate.jpeg"), {{0x010E, "x"}});
        logFile(dir, QStringLiteral("text.jpg"), "not a picture");
        // Byte copies taken now prove later that the skipped files were not rewritten.
        const auto placedBefore = readBytes(placed.toStdString());
        const auto farBefore = readBytes(far.toStdString());
        // Out of the log's time: no position waits in its fields to be asked about.
        form->FileOpen(far);
        QVERIFY(logs.MM_FA->isEnabled());

        QString question, counts, list;
        bool keptByDefault = false;
        const QStringList unexpected = withDialogs(
            [&] { logs.MM_FA->trigger(); },
            {{QStringLiteral("GpsLogApplyDialog"),
              [&](QDialog* d) {
                  question = labelText(d, "LabelApplyCounts");
                  auto* keep = d->findChild<QCheckBox*>(QStringLiteral("CheckKeepPlaced"));
                  keptByDefault = keep->isChecked();
                  keep->setChecked(keepPlaced);
                  d->accept();
              }},
             {QStringLiteral("GpsLogSummaryDialog"), [&](QDialog* d) {
                  counts = labelText(d, "LabelSummaryCounts");
                  list = d->findChild<QPlainTextEdit*>()->toPlainText();
                  d->accept();
              }}});
        QCOMPARE(unexpected, QStringList());
        QVERIFY2(question.contains(QDir::toNativeSeparators(dir.path())), qPrintable(question));
        // Photos without a date: nodate.jpeg and text.jpg, which has no Exif to read.
        QVERIFY2(question.contains(QStringLiteral("JPEG 写真 6 枚")) &&
                     question.contains(QStringLiteral("位置を書き込む写真: 2 枚")) &&
                     question.contains(QStringLiteral("位置情報のある写真: 1 枚")) &&
                     question.contains(QStringLiteral("一致なし): 1 枚")) &&
                     question.contains(QStringLiteral("撮影日時のない写真: 2 枚")),
                 qPrintable(question));
        // Keeping photos that already have a position is the default.
        QVERIFY(keptByDefault);

        // placed.jpg is written only when it is not kept, giving 3 instead of 2. The two undated
        // files count as failures.
        QVERIFY2(counts.contains(QStringLiteral("位置を書き込みました: %1 枚").arg(keepPlaced ? 2 : 3)) &&
                     counts.contains(QStringLiteral("(そのまま): %1 枚").arg(keepPlaced ? 1 : 0)) &&
                     counts.contains(QStringLiteral("一致なし: 1 枚")) &&
                     counts.contains(QStringLiteral("失敗: 2 枚")),
                 qPrintable(counts));
        QVERIFY2(list.contains(keepPlaced ? QStringLiteral("位置を書き込みました:\n  a.jpg\n  b.JPG\n")
                                          : QStringLiteral("位置を書き込みました:\n  a.jpg\n  b.JPG\n"
                                                           "  placed.jpg\n")) &&
                     list.contains(QStringLiteral("nodate.jpeg (撮影日時がありません)")) &&
                     list.contains(QStringLiteral("一致なし:\n  far.jpg")),
                 qPrintable(list));

        QCOMPARE(readBytes(far.toStdString()), farBefore);
        if (keepPlaced) {
            QCOMPARE(readBytes(placed.toStdString()), placedBefore);
        } else {
            const std::optional<Xmp::Copy> p = positionOfFile(placed);
            // Not kept, placed.jpg takes the log's position at 12:05:00, second 300.
            QVERIFY(p && near(p->latitude, expectedAt(walk(), 300).lat, 2e-6));
        }
        const std::optional<Xmp::Copy> pb = positionOfFile(b);
        // b.JPG is placed at 12:09:00, second 540, so upper-case extensions are included.
        QVERIFY(pb && near(pb->latitude, expectedAt(walk(), 540).lat, 2e-6));
    }

    void thePlacedPhotosTakeTheirPlaceNamesAskedOncePerPlace_data() {
        QTest::addColumn<bool>("filled");     // the setting that fills names
        QTest::addColumn<bool>("refused");    // the services cannot be reached
        QTest::addColumn<QString>("written"); // the name and XMP state read back
        QTest::addColumn<int>("asked");       // requests that reached the reverse geocoder
        QTest::addColumn<QString>("line");    // the summary's line of names missing
        QTest::newRow("three photos near one place and one far: two requests")
            << true << false << "東京都千代田区丸の内一丁目 東京都" << 2 << "";
        QTest::newRow("the setting off asks nothing") << false << false << "" << 0 << "";
        QTest::newRow("the services refused, the photos placed all the same")
            << true << true << "" << 0 << "測位地点の名称を取得できなかった写真が 4 枚あります: ";
    }
    void thePlacedPhotosTakeTheirPlaceNamesAskedOncePerPlace() {
        QFETCH(bool, filled);
        QFETCH(bool, refused);
        QFETCH(QString, written);
        QFETCH(int, asked);
        QFETCH(QString, line);
        ConfigHome home;
        QTemporaryDir dir;
        StandInServer server;
        // The reverse geocoder answers every request with this one reply.
        server.answer("/reverse-geocoder", StandInServer::Reply::Ok(
                                               R"({"results":{"muniCd":"13101","lv01Nm":"丸の内一丁目"}})"));
        auto form = windowWithTheWalk(dir);
        // When refused, both addresses point at refusedPort, where no connection succeeds.
        const std::string at = refused ? "http://127.0.0.1:" + std::to_string(StandInServer::refusedPort())
                                       : server.address();
        form->PlaceServiceSettings.addresses.reverseGeocoder = at + "/reverse-geocoder";
        form->PlaceServiceSettings.addresses.nominatim = at + "/nominatim";
        form->PlaceServiceSettings.autoPlaceName = filled;
        form->PlaceServiceSettings.xmpPlaceFields = true;
        // Three photos within about 25 m of each other on the walk, one 600 m on.
        QStringList placed;
        // Each file is named after its time without colons, for example 120015.jpg.
        for (const char* time : {"12:00:15", "12:00:20", "12:00:30", "12:09:00"})
            placed << photo(dir, QStringLiteral("%1.jpg").arg(QString::fromLatin1(time).remove(u':')),
                            {{0x9003, std::string("2024:05:01 ") + time}});
        form->FileOpen(photo(dir, QStringLiteral("far.jpg"), {{0x9003, "2024:05:01 18:00:00"}}));

        QString counts;
        const QStringList unexpected =
            withDialogs([&] { logTools(form)->MM_FA->trigger(); },
                        {{QStringLiteral("GpsLogApplyDialog"), [](QDialog* d) { d->accept(); }},
                         {QStringLiteral("GpsLogSummaryDialog"), [&](QDialog* d) {
                              counts = labelText(d, "LabelSummaryCounts");
                              d->accept();
                          }}});
        QCOMPARE(unexpected, QStringList());
        QVERIFY2(counts.contains(QStringLiteral("位置を書き込みました: 4 枚")), qPrintable(counts));
        // The last line of the counts, which names the photos left without a place name.
        const QString missing = counts.section(u'\n', -1);
        QVERIFY2(line.isEmpty() ? !counts.contains(QStringLiteral("測位地点の名称"))
                                : missing.startsWith(line) && missing.contains(QStringLiteral("接続できませんでした")),
                 qPrintable(counts));
        for (const QString& path : placed) {
            QVERIFY(positionOfFile(path));
            QCOMPARE(peerPlace(path), written);
        }
        // Three nearby photos share one request and the far one needs another, hence 2. With the
        // setting off or the services refused, no request reaches the server.
        std::size_t requests = 0;
        for (const auto& r : server.requests())
            requests += r.path == "/reverse-geocoder";
        QCOMPARE(requests, std::size_t(asked));
    }

    void aSlowNameIsWaitedForWithTheProgressWhoseCancelStopsTheFolder() {
        ConfigHome home;
        QTemporaryDir dir;
        StandInServer server;
        // Each answer arrives only after 6000 ms, longer than the test waits.
        server.answer("/reverse-geocoder", StandInServer::Reply::Ok("{}").slow(6000));
        auto form = windowWithTheWalk(dir);
        form->PlaceServiceSettings.addresses.reverseGeocoder = server.address() + "/reverse-geocoder";
        form->PlaceServiceSettings.autoPlaceName = true;
        const QString a = photo(dir, QStringLiteral("a.jpg"), {{0x9003, "2024:05:01 12:00:15"}});
        const auto aBefore = readBytes(a.toStdString());
        form->FileOpen(photo(dir, QStringLiteral("far.jpg"), {{0x9003, "2024:05:01 18:00:00"}}));

        QString counts;
        // Watches for the progress named ProgressGpsLog showing this label and cancels it. label()
        // gives the text it saw.
        CancelProgressWhen cancel(form.get(), QStringLiteral("ProgressGpsLog"),
                                  QStringLiteral("地名を調べています"));
        QElapsedTimer clock;
        clock.start();
        const QStringList unexpected =
            withDialogs([&] { logTools(form)->MM_FA->trigger(); },
                        {{QStringLiteral("GpsLogApplyDialog"), [&](QDialog* d) {
                              // Restarted when the question is accepted, so only the placing
                              // itself is timed.
                              clock.restart();
                              d->accept();
                          }},
                         {QStringLiteral("GpsLogSummaryDialog"), [&](QDialog* d) {
                              counts = labelText(d, "LabelSummaryCounts");
                              d->accept();
                          }}});
        QCOMPARE(unexpected, QStringList());
        // Well before the answer, and before a progress dialog shows by itself (4 s).
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(cancel.label(), QStringLiteral("地名を調べています… a.jpg"));
        QVERIFY2(counts.startsWith(QStringLiteral("中止しました")) &&
                     counts.contains(QStringLiteral("位置を書き込みました: 0 枚")),
                 qPrintable(counts));
        // The cancel came while a.jpg's name was still awaited, so a.jpg is not written.
        QCOMPARE(readBytes(a.toStdString()), aBefore);
    }

    void declinedFolderPlacingWritesNothingAndKeepsTheOpenPhoto() {
        ConfigHome home;
        QTemporaryDir dir;
        auto form = windowWithTheWalk(dir);
        const QString a =
            photo(dir, QStringLiteral("a.jpg"), {{0x9003, "2024:05:01 12:00:15"}}, true);
        const QString b = photo(dir, QStringLiteral("b.jpg"), {{0x9003, "2024:05:01 12:09:00"}});
        const auto aBefore = readBytes(a.toStdString()), bBefore = readBytes(b.toStdString());
        form->FileOpen(a);
        const QStringList unexpected =
            withDialogs([&] { logTools(form)->MM_FA->trigger(); },
                        {{QStringLiteral("GpsLogApplyDialog"), [](QDialog* d) { d->reject(); }}});
        QCOMPARE(unexpected, QStringList());
        QCOMPARE(readBytes(a.toStdString()), aBefore);
        QCOMPARE(readBytes(b.toStdString()), bBefore);
        // The engine holds the open photo again, not the last one read: saving it keeps its own
        // position.
        QCOMPARE(form->CurrentFileName, a);
        // Saving after the declined run writes the open photo's own position back, not one from
        // the folder.
        QVERIFY(form->FileSave(a));
        const std::optional<Xmp::Copy> p = positionOfFile(a);
        QVERIFY(p && near(p->latitude, kOwnLat, 1e-9) && near(p->longitude, kOwnLon, 1e-9));
    }

    void theSummaryOfAFolderFitsTheScreen() {
        ConfigHome home;
        auto form = newWindow();
        GpsLogTools::FolderResult result;
        // 300 names, IMG_0001.JPG to IMG_0300.JPG, four digits padded with zeros.
        for (int i = 1; i <= 300; ++i)
            result.written << QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QChar(u'0'));
        result.unmatched << QStringLiteral("IMG_9999.JPG");
        // summaryDialog builds the dialog without showing it. The unique_ptr here owns it.
        std::unique_ptr<QDialog> dialog(logTools(form)->summaryDialog(result, form.get()));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        const QRect screen = form->screen()->availableGeometry();
        // The frame, title bar included, must fit the screen's available area.
        QVERIFY2(dialog->frameGeometry().height() <= screen.height() &&
                     dialog->frameGeometry().width() <= screen.width(),
                 qPrintable(QStringLiteral("%1 x %2").arg(dialog->width()).arg(dialog->height())));
        auto* list = dialog->findChild<QPlainTextEdit*>(QStringLiteral("EditSummaryList"));
        // A blank line separates the written list from the unmatched one.
        QVERIFY(list->toPlainText().contains(QStringLiteral("  IMG_0300.JPG\n\n一致なし:\n  IMG_9999.JPG")));
        // A scroll range above zero shows the list scrolls inside the dialog instead of growing
        // it.
        QVERIFY(list->verticalScrollBar()->maximum() > 0);
        QVERIFY(labelText(dialog.get(), "LabelSummaryCounts")
                    .startsWith(QStringLiteral("位置を書き込みました: 300 枚\n")));
    }

    void unsavedChangesOfTheOpenPhotoAreAskedAboutBeforeTheFolderIsRead() {
        ConfigHome home;
        QTemporaryDir dir;
        auto form = windowWithTheWalk(dir);
        GpsLogTools& logs = *logTools(form);
        const QString a = photo(dir, QStringLiteral("a.jpg"), {{0x9003, "2024:05:01 12:00:15"}});
        const QString b = photo(dir, QStringLiteral("b.jpg"), {{0x9003, "2024:05:01 12:09:00"}});
        const auto bBefore = readBytes(b.toStdString());
        form->FileOpen(a);
        // An edited title field makes the open photo unsaved before the folder run starts.
        form->Edit010E->setText(QStringLiteral("まだ保存していない題名"));
        QVERIFY(form->HasUnsavedChanges());

        // キャンセル to the unsaved changes: the folder is not even read.
        const QStringList boxes =
            answering(QStringLiteral("キャンセル"), [&] { logs.MM_FA->trigger(); }).texts;
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].contains(QStringLiteral("保存されていません")), qPrintable(boxes[0]));
        QCOMPARE(readBytes(b.toStdString()), bBefore);
        // Cancelling keeps the unsaved edit in the field.
        QCOMPARE(form->Edit010E->text(), QStringLiteral("まだ保存していない題名"));
    }
};

// Returns a new GpsLogTest. The caller owns it and runs it.
QObject* newGpsLogTest() {
    return new GpsLogTest;
}

#include "GpsLogTest.moc"
