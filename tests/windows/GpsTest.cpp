// The GPS page: the map address built from the fields, the position taken back from the page,
// the key filter, update and remove through to the saved file, and backup and restore.

#include <QAction>
#include <QLocale>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <clocale>
#include <cmath>

#include "CompassImage.h"
#include "Exif.h"
#include "NumberText.h"
#include "TileServer.h"
#include "WindowTest.h"

using namespace windowtest;
using namespace ExifDetails;

namespace {


// A window whose map shows the local test page, with the browser made.
std::unique_ptr<TForm1> windowWithMap() {
    auto form = newWindow();
    // The template sends the map to the local test page: %1, %2 and %3 take the latitude, the
    // longitude and the zoom, as mlat, mlon and zoom in the query.
    form->OSM = testMapPage() + QStringLiteral("?mlat=%1&mlon=%2&zoom=%3");
    // The browser exists only once the window is shown, which is why the wait comes next; a window
    // from newWindow that is never shown keeps WebBrowser1 null.
    form->show();
    // The tests check that it came.
    (void)QTest::qWaitFor([&] { return form->WebBrowser1 != nullptr; }, 10000);
    return form;
}

// Starts listening for loadFinished before navigate runs, so a load that ends at once is not
// missed. Returns true on any finished load, failed ones included, because the ok argument is
// never read, and false after 20 seconds without one; the unreachable-map cases rely on a failed
// load counting.
bool waitForPage(TForm1& form, const std::function<void()>& navigate) {
    QSignalSpy loaded(form.WebBrowser1, &QWebEngineView::loadFinished);
    navigate();
    return loaded.wait(20000);
}

// What another reader finds in a file: the tags' numbers as exiftool prints them (-n), in one
// line.
QString peer(const QString& path, const QStringList& tags) {
    // -n prints values unconverted, so a southern latitude comes out as a signed number such as
    // -33.8568, and -s3 prints bare values, one tag per line, which simplified() joins with single
    // spaces. A tag the file lacks prints nothing, so a file with none of them gives an empty
    // string.
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"), QStringList{"-n", "-s3"} + tags + QStringList{path});
    // Waits up to 30 seconds for the process; the output is read only after that.
    exiftool.waitForFinished(30000);
    return QString::fromUtf8(exiftool.readAllStandardOutput()).simplified();
}

// Three numbers on one line, e.g. "-33.8568 -70.675 -12.5" for a place south and west with an
// altitude below the reference.
QString peerPosition(const QString& path) {
    return peer(path, {"-GPSLatitude", "-GPSLongitude", "-GPSAltitude"});
}



// Writes the edited tags into the file at path, which must already exist; the callers then read it
// with exiftool, so what peer finds is the state of the tables at this call.
void save(const QString& path) {
    Exif::WriteJpeg();
    Exif::SaveFile(path.toStdString(), Exif::ToStream, /*mustExist*/ true);
}

} // namespace

// Each private slot is one case, and a slot with a _data twin runs once for each row of that
// table. The cases that make a window make a ConfigHome first; MapTest reads its settingsFile()
// and cacheFolder() back after a window has written there.
class GpsTest : public QObject {
    Q_OBJECT

private slots:
    // ns and ew are the hemisphere combo indexes, 0 for north or east and 1 for south or west, and
    // only flip the signs. The degrees come from 35 + 40/60 + 53.1/3600 = 35.6814166666667 and 139
    // + 45/60 + 57.2/3600 = 139.765888888889, written to 15 significant digits.
    void theFieldsGiveTheMapAddress_data() {
        QTest::addColumn<int>("ns");
        QTest::addColumn<int>("ew");
        QTest::addColumn<QString>("address");
        // The built-in page's address, the default template, so each expected address is that
        // template with its three places filled, zoom 15 among them.
        const QString base = QStringLiteral("geodot://map/#");
        QTest::newRow("north east")
            << 0 << 0 << base + "mlat=35.6814166666667&mlon=139.765888888889&zoom=15";
        QTest::newRow("south west")
            << 1 << 1 << base + "mlat=-35.6814166666667&mlon=-139.765888888889&zoom=15";
    }
    void theFieldsGiveTheMapAddress() {
        QFETCH(int, ns);
        QFETCH(int, ew);
        QFETCH(QString, address);
        ConfigHome home;
        // Numbers keep their point where the user's settings write a decimal comma.
        const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
        // Under this locale C formatting writes 35,68…; the expected addresses keep the point, so
        // the address must be built independently of the process locale.
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        // Qt's default locale is switched as well, so formatting through QLocale would also give a
        // comma.
        QLocale::setDefault(QLocale(QLocale::German));
        auto form = newWindow();
        setFields(*form, ns, {"35", "40", "53.1"}, ew, {"139", "45", "57.2"});
        QTest::mouseClick(form->ButtonFindPlace, Qt::LeftButton);
        // Both locales are put back before the comparison: a failing QCOMPARE returns from the
        // slot at once and would otherwise leave German number formatting for the cases that
        // follow. The Qt default goes back to C, not to whatever it was before.
        std::setlocale(LC_NUMERIC, numeric.c_str());
        QLocale::setDefault(QLocale::c());
        QCOMPARE(form->LabelURL->text(), address);
    }

    // FormatStr gets 10, -20.5 and 7 for %1 to %3. The rows fix its rules: %% gives one percent
    // sign that starts no place, each place is filled once only so a second %1 stays as written, a
    // percent escape such as %2e or %20 stays as it is, and places may come in any order.
    void templatesExpand_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("expanded");
        QTest::newRow("escaped percent") << "x%%1y%1" << "x%1y10";
        QTest::newRow("only the first of two") << "%1,%1" << "10,%1";
        QTest::newRow("a tab stays a tab") << "a\tb%3" << "a\tb7";
        // Percent-escapes already in an address are no placeholders.
        QTest::newRow("escapes kept") << "%2e/%1/%20%3" << "%2e/10/%207";
        QTest::newRow("order in the text does not matter") << "%3/%2/%1" << "7/-20.5/10";
    }
    // Each item goes in as the text it is, so -20.5 keeps its sign and its point.
    void templatesExpand() {
        QFETCH(QString, pattern);
        QFETCH(QString, expanded);
        QCOMPARE(FormatStr(pattern, {"10", "-20.5", "7"}), expanded);
    }

    // fragment is the view as the page writes it, map=zoom/latitude/longitude. Worked for the
    // second row: 35.6812° gives 35°, 0.6812 × 60 = 40.872 gives 40′ and 0.872 × 60 = 52.32″;
    // 139.7671° gives 46′ and 0.026 × 60 = 1.56″.
    void thePositionIsTakenBackFromThePage_data() {
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<QStringList>("latitude");
        QTest::addColumn<QStringList>("longitude");
        QTest::addColumn<int>("zoom");
        QTest::newRow("west of Greenwich")
            << "#map=12/35.5/-0.25" << QStringList{"北緯", "35", "30", "0"}
            << QStringList{"西経", "0", "15", "0"} << 12;
        // Seconds to a hundredth, without the binary fraction's tail, carried upwards.
        QTest::newRow("seconds to a hundredth")
            << "#map=15/35.6812/139.7671" << QStringList{"北緯", "35", "40", "52.32"}
            << QStringList{"東経", "139", "46", "1.56"} << 15;
        QTest::newRow("south") << "#map=3/-33.8568/151.2153"
                               << QStringList{"南緯", "33", "51", "24.48"}
                               << QStringList{"東経", "151", "12", "55.08"} << 3;
        // 0.9999999° is 59.999994′, and 0.999994 × 60 = 59.99964″, which rounds to 60.00 at a
        // hundredth; those 60″ carry into 60′, and those into a whole degree, giving 36°0′0″ north
        // and 1°0′0″ west.
        QTest::newRow("carried into the minutes and degrees")
            << "#map=9/35.9999999/-0.9999999" << QStringList{"北緯", "36", "0", "0"}
            << QStringList{"西経", "1", "0", "0"} << 9;
    }
    void thePositionIsTakenBackFromThePage() {
        QFETCH(QString, fragment);
        QFETCH(QStringList, latitude);
        QFETCH(QStringList, longitude);
        QFETCH(int, zoom);
        ConfigHome home;
        auto form = windowWithMap();
        QVERIFY(form->WebBrowser1);
        // The page is opened with its view already in the fragment, as if the user had moved the
        // map there.
        QVERIFY(waitForPage(*form, [&] { form->WebBrowser1->setUrl(QUrl(testMapPage() + fragment)); }));
        // Picking up shows the page again, so the click is wrapped in waitForPage and the fields
        // are read only after that load.
        QVERIFY(waitForPage(*form, [&] { QTest::mouseClick(form->ButtonGetPos, Qt::LeftButton); }));
        QCOMPARE(latitudeFields(*form), latitude);
        QCOMPARE(longitudeFields(*form), longitude);
        // ZoomRatio, from ExifDetails, takes the fragment's first number.
        QCOMPARE(int(ZoomRatio), zoom);
        // The page is shown again with its marker on the picked position.
        QVERIFY(form->LabelURL->text().endsWith(QStringLiteral("&zoom=%1").arg(zoom)));
    }

    void aPlaceShownOnTheMapIsPickedUpAsItWas() {
        ConfigHome home;
        auto form = windowWithMap();
        // South and east, 33°51′24.5″ S and 151°12′55″ E, so both hemisphere combos are read back.
        setFields(*form, 1, {"33", "51", "24.5"}, 0, {"151", "12", "55"});
        QVERIFY(waitForPage(*form, [&] { QTest::mouseClick(form->ButtonFindPlace, Qt::LeftButton); }));
        // The page sets the fragment only after it has loaded, so it is polled until the view
        // rests at zoom 15.
        QTRY_VERIFY(form->WebBrowser1->url().fragment().startsWith("map=15/"));
        QVERIFY(waitForPage(*form, [&] { QTest::mouseClick(form->ButtonGetPos, Qt::LeftButton); }));
        // Hemisphere, degrees and minutes are compared as text; the seconds travel through decimal
        // degrees and back, so they are compared within 1e-6.
        QCOMPARE(latitudeFields(*form)[0], QStringLiteral("南緯"));
        QCOMPARE(form->EditLat1->text() + "/" + form->EditLat2->text(), QStringLiteral("33/51"));
        // The address carries 15 significant digits of the decimal degrees.
        QVERIFY(qAbs(numberOf(form->EditLat3) - 24.5) < 1e-6);
        QVERIFY(qAbs(numberOf(form->EditLon3) - 55.0) < 1e-6);
    }

    void theMapPageIsToldWhichProgramAsks() {
        ConfigHome home;
        auto form = windowWithMap();
        QVERIFY(waitForPage(*form, [&] { form->WebBrowser1->setUrl(QUrl(testMapPage())); }));
        QString agent;
        // runJavaScript answers asynchronously, so the callback fills agent later and the next
        // line polls for it for up to 10 seconds.
        form->WebBrowser1->page()->runJavaScript(
            "navigator.userAgent", [&](const QVariant& v) { agent = v.toString(); });
        QTRY_VERIFY_WITH_TIMEOUT(!agent.isEmpty(), 10000);
        // The engine's own user agent stays, with the program's name and version added at its end.
        QVERIFY2(agent.endsWith(" geodot/0.2.3a") && agent.contains("Chrome/"), qPrintable(agent));
    }

    void pickingUpBeforeAnyPageReloadsTheFieldsFromTheRegisters() {
        ConfigHome home;
        auto form = newWindow(); // never shown: no browser, no page
        // The registers hold floats, and their values reach the fields unrounded: 53.1f is
        // 53.0999984741211 and 57.2f is 57.2000007629395 to 15 significant digits, as the
        // comparisons below expect.
        PrepareRegistersForOpen({1, 35, 40, 53.1f, 1, 139, 45, 57.2f});
        // Other values are typed first, so the checks show that the fields were reloaded rather
        // than left.
        setFields(*form, 1, {"1", "2", "3"}, 1, {"4", "5", "6"});
        QTest::mouseClick(form->ButtonGetPos, Qt::LeftButton);
        QCOMPARE(latitudeFields(*form), (QStringList{"北緯", "35", "40", "53.0999984741211"}));
        QCOMPARE(longitudeFields(*form), (QStringList{"東経", "139", "45", "57.2000007629395"}));
        QVERIFY(form->LabelURL->text().endsWith("&zoom=8"));
    }

    void anAddressWithoutAPositionIsReportedAndTheLabelShowsIt() {
        ConfigHome home;
        auto form = windowWithMap();
        // about:blank has no map= fragment, so there is no number to read.
        QVERIFY(waitForPage(*form, [&] { form->WebBrowser1->setUrl(QUrl("about:blank")); }));
        const QString text = answerMessageBox(
            [&] { QTest::mouseClick(form->ButtonGetPos, Qt::LeftButton); });
        // The quoted text 「」 is empty: what was read from the address as a number is the empty
        // string.
        QCOMPARE(text, QStringLiteral("地図のアドレスから位置を読み取れません: 「」は数値ではありません"));
        // The label takes the current page's address even though the pick-up failed.
        QCOMPARE(form->LabelURL->text(), QStringLiteral("about:blank"));
    }

    void anUnreachableMapSaysSoInJapanese() {
        ConfigHome home;
        auto form = newWindow();
        // Nothing answers at this address, so the load fails; the case waits for the failure label
        // rather than for a load.
        form->OSM = QStringLiteral("http://127.0.0.1:9/?mlat=%1&mlon=%2&zoom=%3");
        setFields(*form, 0, {"35", "40", "53.1"}, 0, {"139", "45", "57.2"});
        form->show();
        // The browser is made only after show, so it is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(form->WebBrowser1 != nullptr, 10000);
        QTest::mouseClick(form->ButtonFindPlace, Qt::LeftButton);
        // The page is not the current one: what it would show, not what is on screen now.
        QTRY_VERIFY_WITH_TIMEOUT(!form->LabelMapUnavailable->isHidden(), 20000);
        QVERIFY(form->LabelMapUnavailable->text().startsWith("地図を読み込めませんでした。"));
        // While the message shows, the browser is hidden, yet its URL is already the address that
        // failed.
        QVERIFY(form->WebBrowser1->isHidden());
        QCOMPARE(form->WebBrowser1->url().toString(),
                 QStringLiteral("http://127.0.0.1:9/?mlat=35.6814166666667&mlon=139.765888888889&zoom=15"));
        // The fields go on working, and a map that loads takes the message's place.
        form->OSM = testMapPage() + QStringLiteral("?mlat=%1&mlon=%2&zoom=%3");
        // A changed degree gives a new address: 10 + 0.6814166666667 is the mlat checked below.
        form->EditLat1->setText("10");
        QVERIFY(waitForPage(*form, [&] { QTest::mouseClick(form->ButtonFindPlace, Qt::LeftButton); }));
        QVERIFY(form->LabelURL->text().contains("?mlat=10.6814166666667&"));
        QVERIFY(form->LabelMapUnavailable->isHidden() && !form->WebBrowser1->isHidden());
    }

    void pickingUpAfterAFailedLoadSaysSoAndLeavesTheFields() {
        ConfigHome home;
        auto form = windowWithMap();
        // A page with a readable view is loaded first, so a pick-up that read the last good page
        // would find 35.5/-0.25; the unchanged fields below show that it did not.
        QVERIFY(waitForPage(*form, [&] { form->WebBrowser1->setUrl(QUrl(testMapPage() + "#map=12/35.5/-0.25")); }));
        form->OSM = QStringLiteral("http://127.0.0.1:9/?mlat=%1&mlon=%2&zoom=%3");
        // Small southern and western values, so any overwrite by the pick-up would show.
        setFields(*form, 1, {"1", "2", "3"}, 1, {"4", "5", "6"});
        QVERIFY(waitForPage(*form, [&] { QTest::mouseClick(form->ButtonFindPlace, Qt::LeftButton); }));
        // The label after the failed load; the refused pick-up must leave it as it is.
        const QString shown = form->LabelURL->text();
        QCOMPARE(answerMessageBox([&] { QTest::mouseClick(form->ButtonGetPos, Qt::LeftButton); }),
                 QStringLiteral("地図を読み込めなかったため、地図の位置はありません。\n"
                                "入力欄はそのままです。"));
        QCOMPARE(latitudeFields(*form), (QStringList{"南緯", "1", "2", "3"}));
        QCOMPARE(longitudeFields(*form), (QStringList{"西経", "4", "5", "6"}));
        QCOMPARE(form->LabelURL->text(), shown);
    }

    void aLongMapAddressNeverWidensTheWindow() {
        ConfigHome home;
        auto form = newWindow();
        form->show();
        form->PageControl1->setCurrentWidget(form->TabSheetGPS);
        // The width is measured only once the window is on screen and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const int width = form->width();
        // 19 characters of host, 257 letters and 24 of query make 300; the first 276, everything
        // before the places, must appear unchanged at the start of the label.
        form->OSM = QStringLiteral("http://127.0.0.1:9/") + QString(257, u'a') +
                    QStringLiteral("?mlat=%1&mlon=%2&zoom=%3"); // 300 characters
        QTest::mouseClick(form->ButtonFindPlace, Qt::LeftButton);
        QTest::qWait(200); // the layout's turn
        QCOMPARE(form->width(), width);
        QVERIFY(form->LabelURL->text().startsWith(form->OSM.left(276)));
        // The label stays inside the tab, so it cannot push the window wider.
        QVERIFY(form->LabelURL->width() < form->TabSheetGPS->width());
    }

    void onlyDigitsAndThePointCanBeTyped() {
        ConfigHome home;
        auto form = newWindow();
        form->show();
        // A degree field and a seconds field get the same filter.
        for (QLineEdit* field : {form->EditLat1, form->EditLon3}) {
            field->clear();
            // From a-,1+.5e only 1, . and 5 are taken, giving 1.5: minus, comma, plus and e are
            // dropped even though a number could hold them.
            QTest::keyClicks(field, "a-,1+.5e");
            QCOMPARE(field->text(), QStringLiteral("1.5"));
            // Backspace is let through and removes the last character, so 1.5 becomes 1.
            QTest::keyClick(field, Qt::Key_Backspace);
            QCOMPARE(field->text(), QStringLiteral("1."));
        }
        form->EditAlt->clear();
        QTest::keyClicks(form->EditAlt, "-12.5");
        QCOMPARE(form->EditAlt->text(), QStringLiteral("-12.5")); // not filtered
    }

    void anUpdateWritesThePositionShownAndRemoveTakesItAway() {
        ConfigHome home;
        QTemporaryDir dir;
        // A copy in a temporary folder, since the case writes to the file.
        const QString photo = copyOf(dir, "canon-eos40d-gimp-le-gps-versiononly.jpg");
        auto form = newWindow();
        form->FileOpen(photo);
        // 33°51′24.48″ S is 33 + 51/60 + 24.48/3600 = 33.8568, and 70°40.5′ W is 70 + 40.5/60 =
        // 70.675, the numbers exiftool reports below as negative.
        setFields(*form, 1, {"33", "51", "24.48"}, 1, {"70", "40.5", "0"});
        // Index 1 of the altitude combo writes the altitude below the reference: 12.5 comes back
        // from exiftool as -12.5.
        form->ComboBoxAltitude->setCurrentIndex(1);
        form->EditAlt->setText("12.5");
        // The area is trimmed before it is stored, as NewTag1C shows.
        form->EditArea->setText("  港  ");
        QTest::mouseClick(form->BitBtnUpdateGPS, Qt::LeftButton);
        QCOMPARE(form->SoundNo, QStringLiteral("#3"));
        QCOMPARE(NewTag1C, std::u16string(u"港"));
        save(photo);
        QCOMPARE(peerPosition(photo), QStringLiteral("-33.8568 -70.675 -12.5"));

        // The fields still show the file's values after a reset.
        QTest::mouseClick(form->ButtonResetLatLon, Qt::LeftButton);
        // Tag02A is the degree value the reset put back; numberText formats it with
        // NumberText::FormatGeneral so it can be compared with the field's text.
        QCOMPARE(form->EditLat1->text(), numberText(Tag02A));

        QTest::mouseClick(form->BitBtnRemove, Qt::LeftButton);
        QCOMPARE(form->SoundNo, QStringLiteral("#2"));
        QCOMPARE(form->EditLat1->text(), numberText(Tag02A)); // the fields keep their contents
        save(photo);
        // After remove and save, exiftool finds none of the three tags and prints nothing.
        QCOMPARE(peerPosition(photo), QString());
    }

    // A photo whose XMP packet holds a position of its own: the status bar says where it lies
    // against the EXIF one, an update brings every copy to the position written, and the
    // removal of the location takes the copies and the place names away.
    void theXmpCopiesOfThePositionFollowTheUpdateAndTheRemoval() {
        ConfigHome home;
        QTemporaryDir dir;
        // Writes a copy of the fixture with an XMP packet in a new APP1 segment right after the
        // start-of-image marker, and returns its path. description must close the rdf:Description
        // start tag itself, hence the > at the end of each caller's text.
        const auto withXmp = [&](const QString& fixtureName, const QByteArray& description) {
            const QByteArray packet =
                "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
                "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                "rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
                "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" " +
                description + "</rdf:Description></rdf:RDF></x:xmpmeta>" + QByteArray(500, ' ') +
                "<?xpacket end=\"w\"?>";
            // The XMP segment opens with its namespace identifier and a terminating NUL: 28
            // characters plus the NUL make the 29 bytes taken.
            const QByteArray payload = QByteArray("http://ns.adobe.com/xap/1.0/", 29) + packet;
            QFile source(fixture(fixtureName));
            source.open(QIODevice::ReadOnly);
            const QByteArray jpeg = source.readAll();
            const QString path = dir.filePath(fixtureName);
            QFile out(path);
            out.open(QIODevice::WriteOnly);
            // The segment's two-byte length is big-endian and counts itself but not the FF E1
            // marker: a 1000-byte payload is written as 1002, the bytes 0x03 and 0xEA. It must
            // stay below 65536, which this small packet does.
            out.write(jpeg.left(2) + QByteArray("\xFF\xE1", 2) + char((payload.size() + 2) >> 8) +
                      char((payload.size() + 2) & 0xFF) + payload + jpeg.mid(2));
            return path;
        };
        auto form = newWindow();
        // 10,30.0N and 20,30.0E are degrees and decimal minutes, 10.5 and 20.5, far from the
        // fixture's EXIF position, so the status bar reports the distance.
        const QString photo = withXmp("google-pixel-le-gps.jpg",
                                      "exif:GPSLatitude=\"10,30.0N\" exif:GPSLongitude=\"20,30.0E\" "
                                      "photoshop:City=\"Kyoto\">");
        form->FileOpen(photo);
        const QString status = form->statusBar()->currentMessage();
        // The EXIF position comes from the fixture; only the start and the end of the message are
        // compared, so the distance itself is left free.
        QVERIFY2(status.startsWith("XMP の位置（10.50000, 20.50000）が Exif の位置（50.29960, 14.82029）と "),
                 qPrintable(status));
        QVERIFY2(status.endsWith(" km 離れています"), qPrintable(status));
        QCOMPARE(form->statusBar()->toolTip(),
                 QStringLiteral("exif:GPSLatitude/GPSLongitude: 10.500000, 20.500000"));

        // The update is saved through MM_FS, and that save is expected to show no message box.
        QTest::mouseClick(form->BitBtnUpdateGPS, Qt::LeftButton);
        QCOMPARE(answerMessageBox([&] { form->MM_FS->trigger(); }), QString());
        const QStringList xmp = peer(photo, {"-XMP-exif:GPSLatitude", "-XMP-exif:GPSLongitude"}).split(' ');
        const QStringList exif = peer(photo, {"-EXIF:GPSLatitude", "-EXIF:GPSLongitude"}).split(' ');
        QCOMPARE(xmp.size(), 2);
        QCOMPARE(exif.size(), 2);
        // Each XMP copy must equal its EXIF value within 1e-6 degrees after the update.
        for (int i = 0; i < 2; ++i)
            QVERIFY2(std::fabs(xmp[i].toDouble() - exif[i].toDouble()) < 1e-6, qPrintable(xmp[i] + " " + exif[i]));
        form->FileOpen(photo);
        // Reopened, the copies agree, so nothing is reported.
        QCOMPARE(form->statusBar()->currentMessage(), QString());

        form->PMRemove_Location->trigger();
        QCOMPARE(form->SoundNo, QStringLiteral("#2"));
        // The trailing * in the title marks unsaved changes.
        QVERIFY(form->windowTitle().endsWith('*'));
        QCOMPARE(answerMessageBox([&] { form->MM_FS->trigger(); }), QString());
        // City goes as well: the removal takes the place names with the position.
        QCOMPARE(peer(photo, {"-GPSLatitude", "-GPSLongitude", "-City"}), QString());

        // A packet that cannot be read is saved as it was, and the save says so.
        const QString broken = withXmp("canon-eos40d-gimp-le-gps-versiononly.jpg",
                                       "exif:GPSLatitude=\"10,30.0N\" exif:GPSLongitude=\"20,30.0E\"><exif:x>");
        // The packet's <exif:x> is never closed, so it is not well-formed XML, and opening says so
        // in the status bar.
        form->FileOpen(broken);
        QVERIFY2(form->statusBar()->currentMessage().startsWith("XMP を読めません"),
                 qPrintable(form->statusBar()->currentMessage()));
        QTest::mouseClick(form->BitBtnRemove, Qt::LeftButton);
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The save is expected to warn, and the box's icon is read back through the pointer.
        const QString warning = answerMessageBox([&] { form->MM_FS->trigger(); }, &icon);
        QVERIFY2(warning.startsWith("XMP が正しい XML ではないため"), qPrintable(warning));
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(form->SoundNo, QStringLiteral("#1"));
    }

    void aFieldWithoutANumberStopsTheUpdateThere() {
        ConfigHome home;
        auto form = newWindow();
        form->FileOpen(fixture("canon-eos40d-gimp-le-gps-versiononly.jpg"));
        form->show();
        // -1 marks the values as untouched, so the checks show how far the update went: the
        // degrees (35) are stored before the minutes, 1.2.3, stop it.
        NewTag02A = NewTag02B = -1;
        // Cleared so that any value the update set would show.
        form->SoundNo.clear();
        setFields(*form, 1, {"35", "1.2.3", "0"}, 0, {"139", "0", "0"});
        QCOMPARE(answerMessageBox([&] { QTest::mouseClick(form->BitBtnUpdateGPS, Qt::LeftButton); }),
                 QStringLiteral("緯度（分）: 「1.2.3」は数値ではありません"));
        QCOMPARE(NewTag01, -1);
        QCOMPARE(NewTag02A, 35.0);
        QCOMPARE(NewTag02B, -1.0); // not reached
        QVERIFY(form->SoundNo.isEmpty());
        // The error leaves the window open.
        QVERIFY(form->isVisible());
    }

    // What 更新 cannot write is refused in words, and nothing is applied.
    void aPositionOutOfRangeOrAnAltitudeWithoutANumberIsRefused_data() {
        // The rows sit just past each limit: 60 minutes is refused as well as 99.5 seconds,
        // 90°0′0.01″ goes a hundredth of a second past the pole, and 180°1′ a minute past 180°.
        QTest::addColumn<QStringList>("lat");
        QTest::addColumn<QStringList>("lon");
        QTest::addColumn<QString>("altitude");
        QTest::addColumn<QString>("message");
        QTest::newRow("seconds of 99.5") << QStringList{"10", "5", "99.5"} << QStringList{"139", "0", "0"}
                                         << "0" << "分と秒は 60 未満で入力してください";
        QTest::newRow("minutes of 60") << QStringList{"10", "60", "0"} << QStringList{"139", "0", "0"}
                                       << "0" << "分と秒は 60 未満で入力してください";
        QTest::newRow("beyond the pole") << QStringList{"90", "0", "0.01"} << QStringList{"0", "0", "0"}
                                         << "0" << "緯度は 90 度までです";
        QTest::newRow("beyond 180°") << QStringList{"0", "0", "0"} << QStringList{"180", "1", "0"}
                                      << "0" << "経度は 180 度までです";
        QTest::newRow("altitude in words") << QStringList{"35", "0", "0"} << QStringList{"139", "0", "0"}
                                           << "ten" << "高度: 「ten」は数値ではありません";
    }
    void aPositionOutOfRangeOrAnAltitudeWithoutANumberIsRefused() {
        QFETCH(QStringList, lat);
        QFETCH(QStringList, lon);
        QFETCH(QString, altitude);
        QFETCH(QString, message);
        ConfigHome home;
        auto form = newWindow();
        form->FileOpen(fixture("canon-eos40d-gimp-le-gps-versiononly.jpg"));
        setFields(*form, 0, lat, 0, lon);
        form->EditAlt->setText(altitude);
        form->SoundNo.clear();
        QCOMPARE(answerMessageBox([&] { QTest::mouseClick(form->BitBtnUpdateGPS, Qt::LeftButton); }),
                 message);
        QVERIFY(form->SoundNo.isEmpty());
        // No position reached the tables, so nothing was applied.
        QVERIFY(!Exif::GpsPositionOfTables());
    }

    void aFilesDirectionIsShownAndKeptByAnUpdate() {
        ConfigHome home;
        QTemporaryDir dir;
        const QString photo = copyOf(dir, "nikon-d800-be-gps-xmp-mpf-app1-full.jpg");
        auto form = newWindow();
        form->FileOpen(photo);
        // The file's own direction turns the compass on and fills NewTag10 and NewTag11 when the
        // file opens.
        QVERIFY(form->CB_Compass->isChecked());
        QCOMPARE(NewTag10, 1);
        QCOMPARE(NewTag11, 100.53);
        // Only the latitude changes; the update must keep the direction it was not asked to touch.
        form->EditLat1->setText("10");
        form->BitBtnUpdateGPSClick();
        save(photo);
        QCOMPARE(peer(photo, {"-GPSImgDirection"}), QStringLiteral("100.53"));
    }

    void backupAndRestoreFollowTheFlags() {
        ConfigHome home;
        auto form = newWindow();
        // Restore stays off until a backup exists.
        QVERIFY(!form->PMGPS_Restore->isEnabled());
        // The backup drops the spaces around values: " 35 " is kept as 35 and " 東京 " as 東京.
        setFields(*form, 1, {" 35 ", "40", "53.1"}, 1, {"139", "45", "57.2"});
        form->ComboBoxAltitude->setCurrentIndex(1);
        form->EditAlt->setText("7");
        form->EditArea->setText(" 東京 ");
        form->CB_Compass->setChecked(true);
        form->ImageCompassMouseUp(Qt::LeftButton, {}, 100, 32); // 45°
        form->PMGPS_Backup->trigger();
        QVERIFY(form->PMGPS_Restore->isEnabled());
        QCOMPARE(form->Bak02A, QStringLiteral("35"));
        QCOMPARE(form->Bak1C, QStringLiteral("東京"));
        QCOMPARE(form->Bak01, 1);
        QCOMPARE(form->Bak10, 1);
        QCOMPARE(form->Bak11, 45.0);

        // Every field is changed before restoring, so what comes back can be told from what stays.
        setFields(*form, 0, {"1", "2", "3"}, 0, {"4", "5", "6"});
        form->ComboBoxAltitude->setCurrentIndex(0);
        form->EditAlt->setText("0");
        form->EditArea->setText("x");
        form->CB_Compass->setChecked(false);

        // With Flag01, Flag1C and Flag10 off and Flag05 on, only the altitude and its combo come
        // back; the position, the area and the compass keep the new values.
        form->Flag01 = form->Flag1C = form->Flag10 = false;
        form->Flag05 = true;
        form->PMGPS_Restore->trigger();
        QCOMPARE(latitudeFields(*form), (QStringList{"北緯", "1", "2", "3"}));
        QCOMPARE(form->EditAlt->text() + form->ComboBoxAltitude->currentText(),
                 QStringLiteral("7海抜基準(負値)"));
        QCOMPARE(form->EditArea->text(), QStringLiteral("x"));
        QVERIFY(!form->CB_Compass->isChecked());
        // Restore shows the map again at the fields' place, 1 + 2/60 + 3/3600 = 1.03416666666667.
        QVERIFY(form->LabelURL->text().contains("mlat=1.03416666666667")); // the fields' place

        // With the three flags on as well, the position, the area and the direction come back too.
        form->Flag01 = form->Flag1C = form->Flag10 = true;
        form->PMGPS_Restore->trigger();
        QCOMPARE(latitudeFields(*form), (QStringList{"南緯", "35", "40", "53.1"}));
        QCOMPARE(longitudeFields(*form), (QStringList{"西経", "139", "45", "57.2"}));
        QCOMPARE(form->EditArea->text(), QStringLiteral("東京"));
        QVERIFY(form->CB_Compass->isChecked());
        QCOMPARE(NewTag10, 1);
        QCOMPARE(NewTag11, 45.0);
    }

private:
    static double numberOf(const QLineEdit* field) { return field->text().toDouble(); }
    static QString numberText(double v) {
        return QString::fromStdU16String(NumberText::FormatGeneral(v));
    }
};

// Returns a new heap object and keeps no pointer to it, so the caller is its only owner.
QObject* newGpsTest() {
    return new GpsTest;
}

#include "GpsTest.moc"
