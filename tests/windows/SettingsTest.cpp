// The settings file: defaults, the order it is written in, other programs' sections, values
// that must read back whole, and a folder that cannot be made.

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>

#include "Exif.h"
#include "WindowTest.h"

using namespace windowtest;

namespace {

// Makes the parent folder first so a file can be planted in a fresh home, then replaces the file's
// content byte for byte with no text encoding, which the NUL and UTF-16 tests need; if the open
// fails, nothing is written.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// A missing or unreadable file yields an empty array, so comparing it with the planted bytes fails
// instead of throwing.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each slot starts with its own ConfigHome, plants the settings file it needs, opens a window and
// checks what was read. It then resets the window pointer and checks the file again, since the
// checks after each reset show that closing is what writes the settings.
class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    void closingRightAfterStartWritesEveryKeyWithItsDefault() {
        ConfigHome home;
        newWindow().reset();
        QString text = readText(home.settingsFile());
        // The window geometry depends on the screen, so each of the four numbers, negative ones
        // included, is masked before the exact comparison: TOP=-8 becomes TOP=n.
        text.replace(QRegularExpression("(LEFT|TOP|WIDTH|HEIGHT)=-?\\d+"), "\\1=n");
        QCOMPARE(text, QStringLiteral("[CONFIG]\n"
                                      "OSM_URL=geodot://map/#mlat=%1&mlon=%2&zoom=%3\n"
                                      "TileURL=https://tile.openstreetmap.org/{z}/{x}/{y}.png\n"
                                      "TileAttribution=© OpenStreetMap contributors\n"
                                      "GsiTileURL=https://cyberjapandata.gsi.go.jp/xyz/\n"
                                      "MapLayer=osm\n"
                                      "TranscodeTo=UNICODE\nTranscodeFm=SJIS\nAmbiguous=0\n"
                                      "Essential=1\nAfterEOI=1\nTimestampOriginal=0\n"
                                      "AddressSearchURL=https://msearch.gsi.go.jp/address-search/AddressSearch\n"
                                      "ReverseGeocoderURL=https://mreversegeocoder.gsi.go.jp/reverse-geocoder/LonLatToAddress\n"
                                      "ElevationURL=https://cyberjapandata2.gsi.go.jp/general/dem/scripts/getelevation.php\n"
                                      "NominatimURL=https://nominatim.openstreetmap.org\n"
                                      "AutoPlaceName=0\nXmpPlaceFields=0\n"
                                      "\n[PARAMS]\nLEFT=n\nTOP=n\nWIDTH=n\nHEIGHT=n\n"
                                      "\n[GPS]\n01=0\n02A=\n02B=\n02C=\n03=0\n04A=\n04B=\n04C=\n"
                                      "05=0\n06=\n10=0\n11=0\n1C=\nSave01=1\nSave05=1\n"
                                      "Save10=0\nSave1C=1\nLocation=Tokyo\nCompassNo=12\n"
                                      "LocationMax=5\nUserLocation=0,0,0,0,0,0,0,0\n"
                                      "\n[Exif]\n010E=\n013B=\n8298A=\n8298B=\n9286=\nA430=\n"
                                      "Save010E=1\nSave013B=1\nSave8298=1\nSave9286=1\n"
                                      "SaveA430=1\n"
                                      "\n[GPSLOG]\nTimeZone=\nCameraError=0\n"));
    }

    void otherSectionsStayInFrontAndUnknownKeysGo() {
        ConfigHome home;
        // An unknown key in CONFIG, a section of another program with non-ASCII text, and the GPS
        // section spelled in lower case with values that need converting.
        writeText(home.settingsFile(), QStringLiteral("[CONFIG]\nAfterEOI=0\nMyOwnKey=7\n"
                                                      "[Other Program]\nkeep=これは残る\n"
                                                      "[gps]\n01=257\nCompassNo=0x0D\n"));
        auto form = newWindow();
        QCOMPARE(form->Bak01, 1); // the low 8 bits of 257
        QCOMPARE(form->CNo, 13);  // hexadecimal, section name in another case
        QCOMPARE(Exif::AfterEOI, false); // a file that says 0 keeps saying 0
        // Restore is offered because the stored 01 reads as non-zero, as the south row of
        // restoreIsOfferedOnlyForAStoredBackup also expects.
        QVERIFY(form->PMGPS_Restore->isEnabled());
        form.reset();

        const QString text = readText(home.settingsFile());
        // Sections the program does not own are moved ahead of its own, with a blank line before
        // [CONFIG].
        QVERIFY(text.startsWith("[Other Program]\nkeep=これは残る\n\n[CONFIG]\n"));
        QVERIFY(!text.contains("MyOwnKey"));
        QVERIFY(text.contains("AfterEOI=0\n"));
        QVERIFY(text.contains("\n01=1\n"));
        QVERIFY(text.contains("\nCompassNo=13\n"));
        // The count ignores case, so the lower-case [gps] must have been merged into the one GPS
        // section, not kept beside it.
        QCOMPARE(text.count("[GPS]", Qt::CaseInsensitive), 1);
        const qsizetype config = text.indexOf("[CONFIG]"), params = text.indexOf("[PARAMS]"),
                        gps = text.indexOf("[GPS]"), exif = text.indexOf("[Exif]");
        QVERIFY(config < params && params < gps && gps < exif);
    }

    void everyValueReadsBackAsItWasWritten() {
        ConfigHome home;
        auto form = newWindow();
        // These values are chosen to break a line-based format: several lines, including ones that
        // look like a block opener and its end marker, a value that only starts like a block,
        // quotes and equals signs, a negative and a fractional number, and a URL with
        // placeholders.
        form->Bak9286 = QStringLiteral("一行目\n  二行目 = x\n<<<END_OF_TEXT\nEND_OF_TEXT\n三行目");
        form->Bak010E = QStringLiteral("<<<not a block");
        form->Bak1C = QStringLiteral("東京駅 \"丸の内\" = 北口");
        form->Bak11 = 123.45;
        form->Bak10 = -1;
        form->OSM = QStringLiteral("http://localhost:8080/map.html?lat=%1&lon=%2&z=%3");
        form->DefPos = QStringLiteral("User");
        // ArrayUser is global, not on the form; it is emptied before reopening so the value seen
        // afterwards can only come from the file.
        ArrayUser = {-1, 35.68f, 0.5f, 1e-7f, 1, 139, 45, 57.2f};
        form.reset();

        ArrayUser = {};
        form = newWindow();
        QCOMPARE(form->Bak9286,
                 QStringLiteral("一行目\n  二行目 = x\n<<<END_OF_TEXT\nEND_OF_TEXT\n三行目"));
        QCOMPARE(form->Bak010E, QStringLiteral("<<<not a block"));
        QCOMPARE(form->Bak1C, QStringLiteral("東京駅 \"丸の内\" = 北口"));
        QCOMPARE(form->Bak11, 123.45);
        QCOMPARE(form->Bak10, -1);
        QCOMPARE(form->OSM, QStringLiteral("http://localhost:8080/map.html?lat=%1&lon=%2&z=%3"));
        QCOMPARE(form->DefPos, QStringLiteral("User"));
        const ExifDetails::Location expected{-1, 35.68f, 0.5f, 1e-7f, 1, 139, 45, 57.2f};
        QCOMPARE(ArrayUser, expected);
        // Both restore items are enabled because non-empty backups were stored in both the GPS and
        // the Exif groups.
        QVERIFY(form->PMX_Restore->isEnabled() && form->PMGPS_Restore->isEnabled());
        const QString text = readText(home.settingsFile());
        const QRegularExpressionMatch line =
            QRegularExpression("\nUserLocation=(.*)\n").match(text);
        // The floats are written at their stored precision with 15 significant digits: 35.68f is
        // held as about 35.68000030517578 and appears as 35.6800003051758, while 0.5, 1 and -1 are
        // exact and keep their short form.
        QCOMPARE(line.captured(1), QStringLiteral("-1,35.6800003051758,0.5,1.0000000116861E-7,1,"
                                                  "139,45,57.2000007629395"));
    }

    void aUserLocationThatIsNotEightNumbersReadsAsZeros_data() {
        // These rows must each be rejected as a whole: seven fields, a quoted decimal comma that
        // makes a field not a number, a word, and nothing at all.
        QTest::addColumn<QString>("value");
        QTest::newRow("seven numbers") << "1,35,40,53.1,1,139,45";
        QTest::newRow("decimal commas") << "1,35,40,\"53,1\",1,139,45,\"57,2\"";
        QTest::newRow("a word") << "1,35,40,north,1,139,45,57.2";
        QTest::newRow("empty") << "";
    }
    void aUserLocationThatIsNotEightNumbersReadsAsZeros() {
        QFETCH(QString, value);
        ConfigHome home;
        writeText(home.settingsFile(), "[GPS]\nUserLocation=" + value + "\n");
        // The nines are set first, so the zeros expected after start-up show that a bad value
        // replaced the array rather than leaving it alone.
        ArrayUser = {9, 9, 9, 9, 9, 9, 9, 9};
        auto form = newWindow(); // start-up completes
        QCOMPARE(ArrayUser, ExifDetails::Location{});
    }

    void quotedAndBlankSeparatedUserLocationsRead() {
        ConfigHome home;
        // Fields may be quoted and separated by commas or runs of blanks; this line splits into
        // exactly eight numbers with the quotes removed.
        writeText(home.settingsFile(),
                  "[GPS]\nUserLocation=\"-1\" 21 16,\"49\",-1  157, 49 ,43\n");
        auto form = newWindow();
        QCOMPARE(ArrayUser, (ExifDetails::Location{-1, 21, 16, 49, -1, 157, 49, 43}));
    }

    void rememberedPlacesAllShowButOnlyLocationMaxAreKept() {
        ConfigHome home;
        // Six well-formed entries under keys 0, 10, …, 50, so keys need not be consecutive, then
        // one entry without a second equals sign.
        QString text = "[GPS]\nLocationMax=5\n[Location]\n";
        const QStringList names = {"A\tB", "b", "c", "d", "e", "f"};
        for (int i = 0; i < names.size(); ++i)
            text += QString::number(i * 10) + "=" + names[i] + "=0,35,40,53.1,0,139,45,57.2\n";
        text += "99=no separator\n";
        writeText(home.settingsFile(), text);

        auto form = newWindow();
        // All seven are loaded, the malformed one too, and the menu numbers them from 1. The tab
        // shows as an equals sign, and the entry without a place shows only its number.
        QCOMPARE(form->LocationRemember.size(), 7);
        QCOMPARE(placeItems(*form), (QStringList{"A=B#1", "b#2", "c#3", "d#4", "e#5",
                                                       "f#6", "#7"}));
        form.reset();

        // After one close and reopen only the first LocationMax (5) remain, so f and the malformed
        // entry are gone. The first is written under key 0 with its tab intact.
        form = newWindow();
        QCOMPARE(form->LocationRemember,
                 (QStringList{"A\tB=0,35,40,53.1,0,139,45,57.2", "b=0,35,40,53.1,0,139,45,57.2",
                              "c=0,35,40,53.1,0,139,45,57.2", "d=0,35,40,53.1,0,139,45,57.2",
                              "e=0,35,40,53.1,0,139,45,57.2"}));
        QVERIFY(readText(home.settingsFile()).contains("[Location]\n0=A\tB=0,35"));
    }

    void restoreIsOfferedOnlyForAStoredBackup_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("gps");
        QTest::addColumn<bool>("exif");
        // In the first row every value counts as no GPS backup, even with 02A set; each later row
        // changes one value, which alone is enough to enable one menu item.
        QTest::newRow("north, altitude index 0, no direction, no name")
            << "[GPS]\n01=0\n02A=35\n05=0\n10=0\n1C=\n" << false << false;
        QTest::newRow("south") << "[GPS]\n01=1\n" << true << false;
        QTest::newRow("below sea level") << "[GPS]\n05=1\n" << true << false;
        QTest::newRow("direction") << "[GPS]\n10=1\n" << true << false;
        QTest::newRow("place name") << "[GPS]\n1C=x\n" << true << false;
        QTest::newRow("owner") << "[Exif]\nA430=x\n" << false << true;
        QTest::newRow("editor's copyright") << "[Exif]\n8298B=x\n" << false << true;
    }
    void restoreIsOfferedOnlyForAStoredBackup() {
        QFETCH(QString, file);
        QFETCH(bool, gps);
        QFETCH(bool, exif);
        ConfigHome home;
        writeText(home.settingsFile(), file);
        auto form = newWindow();
        QCOMPARE(form->PMGPS_Restore->isEnabled(), gps);
        QCOMPARE(form->PMX_Restore->isEnabled(), exif);
    }

    void aFolderThatCannotBeMadeIsReportedAndNothingIsWritten() {
        ConfigHome home;
        // A file where the settings folder's parent should be.
        const QString blocked = home.path() + QStringLiteral("/blocked");
        writeText(blocked, QStringLiteral("not a folder"));
        qputenv("XDG_CONFIG_HOME", blocked.toUtf8());
        auto form = newWindow();
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The close runs inside answerMessageBox, which returns the box's text and, through the
        // pointer, its icon; the report comes on closing, when the settings are saved, and its two
        // lines are split by CR LF.
        QCOMPARE(answerMessageBox([&] { form.reset(); }, &icon),
                 QStringLiteral("<") + blocked +
                     QStringLiteral("/NORVANE/> creation error.\r\nConfigurations may not be saved."));
        QCOMPARE(icon, QMessageBox::Critical);
        // The blocking file is left exactly as planted.
        QCOMPARE(readText(blocked), QStringLiteral("not a folder"));
    }

    void aNulSpoilsOnlyTheValueItStandsInAndTheFileIsKept() {
        ConfigHome home;
        // A NUL byte inside the OSM_URL value: only that character is lost, every later key in
        // every section still reads, and on close the planted bytes are kept as .bad while the
        // settings are rewritten.
        const char text[] = "[CONFIG]\nOSM_URL=http://maps.example/?a=%1\0&b=%2&z=%3\n[GPS]\n"
                            "CompassNo=13\nLocationMax=7\n[Location]\n"
                            "0=駅=0,35,40,53,0,139,45,57\n[Exif]\n010E=題名\n";
        // sizeof text - 1 drops only the literal's final terminator and keeps the embedded NUL,
        // where a C-string constructor would stop at it.
        const QByteArray original(text, sizeof text - 1);
        writeBytes(home.settingsFile(), original);
        auto form = newWindow();
        QCOMPARE(form->OSM, QStringLiteral("http://maps.example/?a=%1&b=%2&z=%3"));
        QCOMPARE(form->CNo, 13);
        QCOMPARE(form->LocationMax, 7);
        QCOMPARE(form->LocationRemember, QStringList{"駅=0,35,40,53,0,139,45,57"});
        QCOMPARE(form->Bak010E, QStringLiteral("題名"));
        form.reset();

        QCOMPARE(readBytes(home.settingsFile() + ".bad"), original);
        const QString rewritten = readText(home.settingsFile());
        QVERIFY(rewritten.contains("\n0=駅=0,35,40,53,0,139,45,57\n"));
        QVERIFY(rewritten.contains("\n010E=題名\n"));
    }

    void aUtf16FileWithAByteOrderMarkIsRead_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("whole");
        const QString text = QStringLiteral("[GPS]\r\n1C=東京駅\r\nCompassNo=14\r\n"
                                            "[Location]\r\n0=皇居=0,35,41,0,0,139,45,0\r\n");
        // Builds UTF-16 by hand after each byte-order mark: after FF FE the low byte comes first,
        // after FE FF the high byte. Each character here fits in one code unit.
        QByteArray little("\xFF\xFE"), big("\xFE\xFF");
        for (QChar c : text) {
            little += char(c.unicode() & 0xFF);
            little += char(c.unicode() >> 8);
            big += char(c.unicode() >> 8);
            big += char(c.unicode() & 0xFF);
        }
        QTest::newRow("little-endian") << little << true;
        QTest::newRow("big-endian") << big << true;
        // One extra byte makes the length odd, so the file is not whole UTF-16: its text still
        // reads, but the file is also kept as .bad.
        QTest::newRow("little-endian, a byte more") << little + "[" << false;
    }
    void aUtf16FileWithAByteOrderMarkIsRead() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, whole);
        ConfigHome home;
        writeBytes(home.settingsFile(), bytes);
        auto form = newWindow();
        QCOMPARE(form->Bak1C, QStringLiteral("東京駅"));
        QCOMPARE(form->CNo, 14);
        QCOMPARE(form->LocationRemember, QStringList{"皇居=0,35,41,0,0,139,45,0"});
        form.reset();
        QVERIFY(readText(home.settingsFile()).contains("\n1C=東京駅\n"));
        // A .bad copy is expected only for the odd-length file; a well-formed UTF-16 file is
        // rewritten without one.
        QCOMPARE(QFile::exists(home.settingsFile() + ".bad"), !whole);
    }
};

// Returns a new test object on each call for the runner to execute.
QObject* newSettingsTest() {
    return new SettingsTest;
}

#include "SettingsTest.moc"
