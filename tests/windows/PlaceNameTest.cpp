// 地名を取得 and 標高を取得 on the GPS page, the place name filled by itself when a position comes
// from the map or a log, the XMP place fields that go with the position, and the services'
// settings in the configuration dialog, against stand-in services on 127.0.0.1.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

#include <cmath>
#include <string>

#include "MapPage.h"
#include "TileServer.h"
#include "UnitConfig.h"
#include "WindowTest.h"
#include "support/StandInServer.h"

using namespace windowtest;
using testsupport::StandInServer;

namespace {

constexpr char kMarunouchi[] = R"({"results":{"muniCd":"13101","lv01Nm":"丸の内一丁目"}})";
constexpr char kEiffelTower[] = R"({"name":"エッフェル塔",
    "display_name":"エッフェル塔, 5, アヴェニュー・アナトール・フランス, パリ, フランス",
    "address":{"tourism":"エッフェル塔","city":"パリ","state":"イル＝ド＝フランス",
               "country":"フランス","country_code":"fr"}})";
constexpr char kNoNominatimName[] = R"({"error":"Unable to geocode"})";
constexpr char kGroundHeight[] = R"({"elevation":3.2,"hsrc":"5m（レーザ）"})";

// Tokyo Station (35° 40′ 52″ N, 139° 46′ 1″ E) and the Eiffel Tower, as the fields hold them.
const QStringList kTokyoLat{"35", "40", "52"}, kTokyoLon{"139", "46", "1"};
const QStringList kParisLat{"48", "51", "30"}, kParisLon{"2", "17", "40"};

// The services at the stand-in: GSI's reverse geocoder and elevation, and Nominatim.
void useServicesAt(TForm1& form, const StandInServer& server) {
    // Only the addresses are replaced, so settings such as autoPlaceName keep what the test sets
    // apart from them. Each path matches one that a test answers with server.answer; Nominatim's
    // reverse lookup is answered at "/nominatim/reverse", one level below the base set here.
    Places::ServiceAddresses& a = form.PlaceServiceSettings.addresses;
    a.addressSearch = server.address() + "/search";
    a.reverseGeocoder = server.address() + "/reverse-geocoder";
    a.elevation = server.address() + "/getelevation.php";
    a.nominatim = server.address() + "/nominatim";
}

// Clicks a service button and waits until its request has ended, answering what boxes it opens.
Boxes clickAndWait(QPushButton* button, bool yes = false) {
    return answering(
        QString(),
        [&] {
            // The button is disabled while its request runs, so its enabling again marks the end
            // of the request; after 20 s the wait gives up, its result is dropped, and the
            // caller's comparisons report the failure instead.
            QTest::mouseClick(button, Qt::LeftButton);
            (void)QTest::qWaitFor([&] { return button->isEnabled(); }, 20000);
        },
        yes);
}

// A window whose GPS page shows the built-in map with its tiles from `tiles`, the fields' place
// loaded, so that the page can pick positions.
std::unique_ptr<TForm1> windowWithBuiltInMap(const TileServer& tiles) {
    auto form = newWindow();
    // The map's tiles come from `tiles`, so the page loads without reaching any outside tile
    // service.
    form->TileURL = tiles.tileTemplate();
    form->show();
    form->PageControl1->setCurrentWidget(form->TabSheetGPS);
    // WebBrowser1 is null until the GPS page has created its view, which is why it is awaited and
    // not assumed.
    if (!QTest::qWaitFor([&] { return form->WebBrowser1 != nullptr; }, 10000))
        return nullptr;
    // ButtonFindPlace moves the map to the fields' place; a URL fragment that begins with
    // "map=15/" is taken as the sign that the map has got there.
    QTest::mouseClick(form->ButtonFindPlace, Qt::LeftButton);
    const bool loaded = QTest::qWaitFor(
        [&] { return form->WebBrowser1->url().fragment().startsWith(QStringLiteral("map=15/")); },
        20000);
    // A timeout in either wait gives null, which callers check with QVERIFY(form).
    return loaded ? std::move(form) : nullptr;
}

// The XMP place fields another reader finds in a photo, in one line.
QString peerPlace(const QString& path) {
    QProcess exiftool;
    // -s3 prints only the values, one per line, in the order asked: State, City, Location,
    // Country, CountryCode.
    exiftool.start(QStringLiteral("exiftool"),
                   {"-s3", "-XMP-photoshop:State", "-XMP-photoshop:City", "-XMP-iptcCore:Location",
                    "-XMP-photoshop:Country", "-XMP-iptcCore:CountryCode", path});
    exiftool.waitForFinished(30000);
    // simplified() joins the lines with single spaces, so a photo with all five fields gives "東京都
    // 千代田区 丸の内一丁目 日本 JP", and one with none gives "", as does an exiftool that does not run.
    return QString::fromUtf8(exiftool.readAllStandardOutput()).simplified();
}

} // namespace

// Qt Test runs each private slot as a test; a slot with a matching _data slot runs once for each
// row added there, reading its columns by name with QFETCH.
class PlaceNameTest : public QObject {
    Q_OBJECT

private slots:
    void theNameOfThePlaceFillsItsField_data() {
        QTest::addColumn<QStringList>("lat");
        QTest::addColumn<QStringList>("lon");
        QTest::addColumn<QString>("gsi");
        QTest::addColumn<QString>("nominatim");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("credit"); // the service's, in the status bar
        // GSI answers and Nominatim has no name, so the name comes from GSI alone, with no box and
        // GSI's credit. The body holds no prefecture or ward, so 東京都千代田区 must be worked out from
        // the municipality code 13101.
        QTest::newRow("in Japan, from the municipality code and the 町字")
            << kTokyoLat << kTokyoLon << kMarunouchi << kNoNominatimName
            << "東京都千代田区丸の内一丁目" << "" << "出典：国土地理院";
        // GSI's reply here is still the Marunouchi one, yet the expected name is Nominatim's, so a
        // position in France must not take GSI's answer.
        QTest::newRow("abroad, Nominatim's Japanese name")
            << kParisLat << kParisLon << kMarunouchi << kEiffelTower << "エッフェル塔" << ""
            << "© OpenStreetMap contributors";
        // Both services find nothing at 34° N, 140° E: the field keeps its old text, one box says
        // so, and the empty credit skips the status bar check.
        QTest::newRow("at sea, nothing")
            << QStringList{"34", "0", "0"} << QStringList{"140", "0", "0"} << "{}"
            << kNoNominatimName << "元の名前" << "この位置の地名は見つかりませんでした" << "";
    }
    void theNameOfThePlaceFillsItsField() {
        QFETCH(QStringList, lat);
        QFETCH(QStringList, lon);
        QFETCH(QString, gsi);
        QFETCH(QString, nominatim);
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(QString, credit);
        ConfigHome home;
        StandInServer server;
        // Both routes are answered in every row, so whichever service the position leads to gets a
        // reply.
        server.answer("/reverse-geocoder", StandInServer::Reply::Ok(gsi.toStdString()));
        server.answer("/nominatim/reverse", StandInServer::Reply::Ok(nominatim.toStdString()));
        auto form = newWindow();
        useServicesAt(*form, server);
        setFields(*form, 0, lat, 0, lon);
        form->EditArea->setText(QStringLiteral("元の名前"));

        const Boxes boxes = clickAndWait(form->ButtonGetAreaName);
        // An empty message means that no box at all may open.
        QCOMPARE(boxes.texts, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(form->EditArea->text(), name);
        if (!credit.isEmpty())
            QCOMPARE(form->statusBar()->currentMessage(),
                     QStringLiteral("地名を取得しました（%1）").arg(credit));
        // After the request the button shows its own caption again, not the busy one.
        QCOMPARE(form->ButtonGetAreaName->text(), QStringLiteral("地名を取得"));
        const std::vector<StandInServer::Request> asked = server.requests();
        QVERIFY(!asked.empty());
        // rfind with position 0 is a prefix test: the first request's user agent must begin with
        // "geodot/".
        QVERIFY2(asked.front().header("user-agent").rfind("geodot/", 0) == 0,
                 asked.front().header("user-agent").c_str());
        // The fields' position, as signed decimal degrees.
        const double latitude = std::stod(asked.front().param("lat").value_or("0"));
        QVERIFY(std::abs(latitude - (lat[0].toDouble() + lat[1].toDouble() / 60 +
                                     lat[2].toDouble() / 3600)) < 1e-5);
    }

    void aFieldThatHoldsNoNumberIsNamedAndNothingIsAsked() {
        ConfigHome home;
        StandInServer server;
        auto form = newWindow();
        useServicesAt(*form, server);
        // "4x" in the latitude minutes field can't be read as a number.
        setFields(*form, 0, {"35", "4x", "0"}, 0, kTokyoLon);
        for (QPushButton* button : {form->ButtonGetAreaName, form->ButtonGetAltitude}) {
            // Each button in turn must refuse with a box naming the field and its text, and must
            // stay enabled.
            const QString error = answerMessageBox([&] { QTest::mouseClick(button, Qt::LeftButton); });
            QVERIFY2(error.startsWith(QStringLiteral("緯度（分）: 「4x」")), qPrintable(error));
            QVERIFY(button->isEnabled());
        }
        // The pause gives any request that was wrongly sent time to reach the server before the
        // check that none came.
        QTest::qWait(200);
        QVERIFY(server.requests().empty());
    }

    void aLateAnswerIsDroppedWhenThePhotoOrThePositionChanged_data() {
        QTest::addColumn<bool>("openAnother");
        QTest::newRow("the position was moved") << false;
        QTest::newRow("another photo was opened") << true;
    }
    void aLateAnswerIsDroppedWhenThePhotoOrThePositionChanged() {
        QFETCH(bool, openAnother);
        ConfigHome home;
        QTemporaryDir dir;
        StandInServer server;
        // Both replies are held back 800 ms, so the position or photo changes while they are still
        // pending.
        server.answer("/reverse-geocoder", StandInServer::Reply::Ok(kMarunouchi).slow(800));
        server.answer("/getelevation.php", StandInServer::Reply::Ok(kGroundHeight).slow(800));
        auto form = newWindow();
        useServicesAt(*form, server);
        form->FileOpen(copyOf(dir, "google-pixel-le-gps.jpg"));
        setFields(*form, 0, kTokyoLat, 0, kTokyoLon);
        // With the altitude empty, a late height would be filled in without a box asking first.
        form->EditAlt->clear();
        const QString area = form->EditArea->text();

        QTest::mouseClick(form->ButtonGetAreaName, Qt::LeftButton);
        QTest::mouseClick(form->ButtonGetAltitude, Qt::LeftButton);
        // Busy while the requests run, and not to be clicked again.
        QVERIFY(!form->ButtonGetAreaName->isEnabled() && !form->ButtonGetAltitude->isEnabled());
        // The busy caption, which the end of the test expects to be gone again.
        QCOMPARE(form->ButtonGetAreaName->text(), QStringLiteral("取得中…"));
        if (openAnother)
            form->FileOpen(copyOf(dir, "google-pixel-le-gps.jpg", "other.jpg"));
        else
            form->EditLon3->setText(QStringLiteral("2"));
        // Captured after the change, since opening another photo may load that photo's own
        // altitude.
        const QString altitude = form->EditAlt->text();
        QVERIFY(QTest::qWaitFor([&] {
            return form->ButtonGetAreaName->isEnabled() && form->ButtonGetAltitude->isEnabled();
        }, 20000));
        // A short wait more, for any handler that might still write once the buttons are enabled.
        QTest::qWait(100);
        QCOMPARE(form->ButtonGetAltitude->text(), QStringLiteral("標高を取得"));
        // When another photo is open, its field may hold that photo's own name, so only the check
        // below that it is not the looked-up name applies to that row.
        QCOMPARE(form->EditArea->text(), openAnother ? form->EditArea->text() : area);
        QCOMPARE(form->EditAlt->text(), altitude);
        // No height was applied, so no source is shown.
        QVERIFY(form->LabelAltitudeSource->text().isEmpty());
        QVERIFY(form->EditArea->text() != QStringLiteral("東京都千代田区丸の内一丁目"));
    }

    void theGroundHeightFillsTheAltitudeWithWhatItIs_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("reference");
        QTest::addColumn<QString>("altitude");
        QTest::addColumn<QString>("label");
        // Above sea level: the altitude is the elevation, the reference is index 0, and the label
        // carries hsrc.
        QTest::newRow("above sea level, with its source")
            << kGroundHeight << 0 << "3.2" << "地表の高さ 5m（レーザ）";
        // −1.5 m is written as 1.5 with reference index 1 for below sea level, and an empty hsrc
        // leaves the label with no source.
        QTest::newRow("below sea level, without a source")
            << R"({"elevation":-1.5,"hsrc":""})" << 1 << "1.5" << "地表の高さ";
    }
    void theGroundHeightFillsTheAltitudeWithWhatItIs() {
        QFETCH(QString, body);
        QFETCH(int, reference);
        QFETCH(QString, altitude);
        QFETCH(QString, label);
        ConfigHome home;
        StandInServer server;
        server.answer("/getelevation.php", StandInServer::Reply::Ok(body.toStdString()));
        auto form = newWindow();
        useServicesAt(*form, server);
        setFields(*form, 0, kTokyoLat, 0, kTokyoLon);
        // "0" counts as no altitude to keep, so no box asks before replacing it, unlike 252 below.
        form->EditAlt->setText(QStringLiteral("0")); // no altitude to keep
        form->show();
        form->PageControl1->setCurrentWidget(form->TabSheetGPS);
        // Positions taken before the label gets its text, to show that filling it shifts nothing.
        const QRect seconds = form->EditLat3->geometry(), name = form->EditArea->geometry();

        QCOMPARE(clickAndWait(form->ButtonGetAltitude).texts, QStringList());
        // The label fits beside the button and moves no field of the page.
        QTest::qWait(50); // the page laid out anew
        QCOMPARE(form->EditLat3->geometry(), seconds);
        QCOMPARE(form->EditArea->geometry(), name);
        // The label must be wide enough to show its whole text.
        QVERIFY(form->LabelAltitudeSource->fontMetrics().horizontalAdvance(label) <=
                form->LabelAltitudeSource->width());
        QCOMPARE(form->EditAlt->text(), altitude);
        QCOMPARE(form->ComboBoxAltitude->currentIndex(), reference);
        QCOMPARE(form->LabelAltitudeSource->text(), label);
        const auto asked = server.requestsTo("/getelevation.php");
        QCOMPARE(asked.size(), std::size_t(1));
        // Only one request is made, and it asks for a JSON answer.
        QCOMPARE(asked[0].param("outtype").value_or(""), std::string("JSON"));

        // Typed over, the altitude is no longer the ground height.
        QTest::keyClick(form->EditAlt, Qt::Key_5);
        QVERIFY(form->LabelAltitudeSource->text().isEmpty());
    }

    void anAltitudeIsReplacedOnlyWhenTheUserAgrees_data() {
        QTest::addColumn<bool>("agree");
        QTest::newRow("agreed") << true;
        QTest::newRow("declined") << false;
    }
    void anAltitudeIsReplacedOnlyWhenTheUserAgrees() {
        QFETCH(bool, agree);
        ConfigHome home;
        StandInServer server;
        server.answer("/getelevation.php", StandInServer::Reply::Ok(kGroundHeight));
        auto form = newWindow();
        useServicesAt(*form, server);
        setFields(*form, 0, kTokyoLat, 0, kTokyoLon);
        // A non-zero altitude that the ground height would replace, so a box must ask first.
        form->EditAlt->setText(QStringLiteral("252"));

        // `agree` decides how that box is answered.
        const Boxes boxes = clickAndWait(form->ButtonGetAltitude, agree);
        QCOMPARE(boxes.texts,
                 QStringList{QStringLiteral("高度 252 m を地表の高さ 3.2 m で置き換えますか？")});
        QCOMPARE(form->EditAlt->text(), agree ? QStringLiteral("3.2") : QStringLiteral("252"));
        // The label is filled only when the height was actually applied.
        QCOMPARE(form->LabelAltitudeSource->text().isEmpty(), !agree);
    }

    void outsideJapanGsiHasNoHeightAndIsNotAsked() {
        ConfigHome home;
        StandInServer server;
        auto form = newWindow();
        useServicesAt(*form, server);
        // The elevation address goes back to its default, GSI's, while the position is in Paris;
        // the test expects a refusal before any request is made.
        form->PlaceServiceSettings.addresses.elevation = Places::ServiceAddresses{}.elevation;
        setFields(*form, 0, kParisLat, 0, kParisLon);
        form->EditAlt->setText(QStringLiteral("35"));
        const QString said =
            answerMessageBox([&] { QTest::mouseClick(form->ButtonGetAltitude, Qt::LeftButton); });
        QCOMPARE(said, QStringLiteral("この地点の標高を返すサービスが設定されていません"));
        // The refusal leaves the altitude as it was and the button usable.
        QCOMPARE(form->EditAlt->text(), QStringLiteral("35"));
        QVERIFY(form->ButtonGetAltitude->isEnabled());
        QVERIFY(server.requests().empty());
    }

    void aServiceThatCannotBeReachedIsSaidAndNothingChanges_data() {
        QTest::addColumn<bool>("height");
        QTest::newRow("地名を取得") << false;
        QTest::newRow("標高を取得") << true;
    }
    void aServiceThatCannotBeReachedIsSaidAndNothingChanges() {
        QFETCH(bool, height);
        ConfigHome home;
        auto form = newWindow();
        const std::string nowhere =
            "http://127.0.0.1:" + std::to_string(StandInServer::refusedPort());
        form->PlaceServiceSettings.addresses = {nowhere + "/search", nowhere + "/reverse",
                                                nowhere + "/elevation", nowhere};
        setFields(*form, 0, kTokyoLat, 0, kTokyoLon);
        form->EditAlt->setText(QStringLiteral("252"));
        form->EditArea->setText(QStringLiteral("元の名前"));
        // A snapshot of the altitude, the name and two position fields, none of which a failure
        // may change.
        const QStringList before{form->EditAlt->text(), form->EditArea->text(),
                                 form->EditLat1->text(), form->EditLon3->text()};

        // Asked twice: a click tries again even right after a failure.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const Boxes boxes =
                clickAndWait(height ? form->ButtonGetAltitude : form->ButtonGetAreaName);
            // Each attempt gives exactly one box, whose text says that no connection could be
            // made.
            QCOMPARE(boxes.texts.size(), 1);
            QVERIFY2(boxes.texts[0].contains(QStringLiteral("接続できませんでした")),
                     qPrintable(boxes.texts[0]));
        }
        QCOMPARE((QStringList{form->EditAlt->text(), form->EditArea->text(),
                              form->EditLat1->text(), form->EditLon3->text()}),
                 before);
        QVERIFY(form->LabelAltitudeSource->text().isEmpty());
    }

    void aPositionFromTheMapOrALogFillsTheNameWhenSet_data() {
        QTest::addColumn<bool>("fromMap");
        QTest::addColumn<bool>("automatic");
        QTest::newRow("a pick on the map, set") << true << true;
        QTest::newRow("a pick on the map, not set") << true << false;
        QTest::newRow("a GPS log's position, set") << false << true;
    }
    void aPositionFromTheMapOrALogFillsTheNameWhenSet() {
        QFETCH(bool, fromMap);
        QFETCH(bool, automatic);
        ConfigHome home;
        StandInServer server;
        server.answer("/reverse-geocoder", StandInServer::Reply::Ok(kMarunouchi));
        TileServer tiles;
        auto form = fromMap ? windowWithBuiltInMap(tiles) : newWindow();
        QVERIFY(form);
        useServicesAt(*form, server);
        // Whether a position coming from elsewhere looks up its name by itself.
        form->PlaceServiceSettings.autoPlaceName = automatic;
        form->EditArea->setText(QStringLiteral("元の名前"));

        if (fromMap)
            form->findChild<MapBridge*>()->pick(35.6812, 139.7671);
        else
            form->ShowPosition(35.6812, 139.7671); // as the log tools place the photo
        // The fields take the position first: 35.6812 gives 35 in the degrees field.
        QCOMPARE(form->EditLat1->text(), QStringLiteral("35"));
        const QString expected = automatic ? QStringLiteral("東京都千代田区丸の内一丁目")
                                           : QStringLiteral("元の名前");
        // QTRY_COMPARE_WITH_TIMEOUT polls for up to 20 s until the name arrives.
        if (automatic)
            QTRY_COMPARE_WITH_TIMEOUT(form->EditArea->text(), expected, 20000);
        // Waiting 300 ms more catches a second request or a later overwrite; afterwards exactly
        // one request is allowed when the setting is on, and none when it is off.
        QTest::qWait(300);
        QCOMPARE(form->EditArea->text(), expected);
        QCOMPARE(server.requests().size(), std::size_t(automatic ? 1 : 0));
    }

    void aNameFilledByItselfFailsQuietly() {
        ConfigHome home;
        auto form = newWindow();
        const std::string nowhere =
            "http://127.0.0.1:" + std::to_string(StandInServer::refusedPort());
        // Only the two services that give names are unreachable; the other addresses keep their
        // defaults.
        form->PlaceServiceSettings.addresses.reverseGeocoder = nowhere;
        form->PlaceServiceSettings.addresses.nominatim = nowhere;
        form->PlaceServiceSettings.autoPlaceName = true;
        form->EditArea->setText(QStringLiteral("元の名前"));
        const Boxes boxes = answering(QString(), [&] {
            form->ShowPosition(35.6812, 139.7671);
            (void)QTest::qWaitFor([&] { return form->ButtonGetAreaName->isEnabled(); }, 20000);
        });
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(form->EditArea->text(), QStringLiteral("元の名前"));
        // The failure goes to the status bar instead of a box, and the old name stays.
        QVERIFY(form->statusBar()->currentMessage().contains(QStringLiteral("地名を取得できませんでした")));
    }

    void thePlaceFieldsGoWithThePositionTheyWereAskedFor_data() {
        QTest::addColumn<int>("between");
        QTest::addColumn<QString>("written");
        // 0 nothing, 1 the position moved, 2 the photo read again.
        QTest::newRow("applied with the position") << 0 << "東京都 千代田区 丸の内一丁目 日本 JP";
        // The latitude seconds go from 52 to 53 after the lookup, so the place fields no longer
        // belong to the position and none are written.
        QTest::newRow("the position moved since") << 1 << "";
        // Reading the photo again and setting the same position still writes nothing, so the
        // fields are tied to the photo as it was read, not only to the coordinates.
        QTest::newRow("the photo was read again since") << 2 << "";
    }
    void thePlaceFieldsGoWithThePositionTheyWereAskedFor() {
        QFETCH(int, between);
        QFETCH(QString, written);
        ConfigHome home;
        QTemporaryDir dir;
        StandInServer server;
        server.answer("/reverse-geocoder", StandInServer::Reply::Ok(kMarunouchi));
        auto form = newWindow();
        useServicesAt(*form, server);
        // Turns on the writing of the XMP place fields together with the position.
        form->PlaceServiceSettings.xmpPlaceFields = true;
        // A copy, so that saving never changes the test data itself.
        const QString photo = copyOf(dir, "canon-eos40d-gimp-le-gps-versiononly.jpg");
        form->FileOpen(photo);
        setFields(*form, 0, kTokyoLat, 0, kTokyoLon);
        QCOMPARE(clickAndWait(form->ButtonGetAreaName).texts, QStringList());
        QCOMPARE(form->EditArea->text(), QStringLiteral("東京都千代田区丸の内一丁目"));
        if (between == 1)
            form->EditLat3->setText(QStringLiteral("53"));
        if (between == 2) {
            form->FileOpen(photo);
            setFields(*form, 0, kTokyoLat, 0, kTokyoLon);
        }
        QTest::mouseClick(form->BitBtnUpdateGPS, Qt::LeftButton);
        // The position is applied and MM_FSClick is called, after which exiftool reads back what
        // the file holds.
        form->MM_FSClick();
        QCOMPARE(peerPlace(photo), written);
    }

    void theDialogSetsTheServicesAndRefusesAnAddressNotOnTheWeb_data() {
        QTest::addColumn<QString>("address");
        // Each row is an address that isn't http or https with a host, and the dialog must refuse
        // it.
        QTest::newRow("a file") << "file:///tmp/elevation.json";
        QTest::newRow("a script") << "javascript:alert(1)";
        QTest::newRow("no scheme") << "127.0.0.1:8080/elevation";
        QTest::newRow("no host") << "http:///elevation";
    }
    void theDialogSetsTheServicesAndRefusesAnAddressNotOnTheWeb() {
        QFETCH(QString, address);
        ConfigHome home;
        {
            auto form = newWindow();
            // Fresh settings: default addresses, and both place options off.
            QCOMPARE(form->PlaceServiceSettings.addresses.elevation,
                     Places::ServiceAddresses{}.elevation);
            QVERIFY(!form->PlaceServiceSettings.autoPlaceName);
            QVERIFY(!form->PlaceServiceSettings.xmpPlaceFields);
            TFormConfig& d = *FormConfig;
            d.show();
            QCOMPARE(d.EditReverseGeocoderURL->text().toStdString(),
                     Places::ServiceAddresses{}.reverseGeocoder);
            QVERIFY(!d.CB_AutoPlaceName->isChecked() && !d.CB_XmpPlaceFields->isChecked());

            d.EditElevationURL->setText(address);
            d.CB_AutoPlaceName->setChecked(true);
            // ButtonUpdateClick is called directly so that the refusal box can be answered and its
            // text read.
            const QString refusal = answerMessageBox([&] { d.ButtonUpdateClick(); });
            QVERIFY2(refusal.startsWith(QStringLiteral("サービスのURLは http:// か https://")),
                     qPrintable(refusal));
            // After a refusal the dialog stays open on the page with the bad field, and nothing is
            // applied, not even the checked CB_AutoPlaceName.
            QVERIFY(d.isVisible());
            QVERIFY(d.EditElevationURL->isVisible()); // its page is shown
            QCOMPARE(form->PlaceServiceSettings.addresses.elevation,
                     Places::ServiceAddresses{}.elevation);
            QVERIFY(!form->PlaceServiceSettings.autoPlaceName);

            // An empty address turns the service off.
            d.EditElevationURL->setText(QStringLiteral("https://dem.example/height"));
            d.EditNominatimURL->clear();
            d.CB_XmpPlaceFields->setChecked(true);
            // A valid https address, an emptied Nominatim address and the XMP option; this time
            // the dialog accepts and closes.
            QTest::mouseClick(d.ButtonUpdate, Qt::LeftButton);
            QVERIFY(!d.isVisible());
        }
        auto form = newWindow();
        const ServiceSettings& s = form->PlaceServiceSettings;
        // A new window reads back what the dialog saved: the new address, the service turned off,
        // an untouched default and both options on.
        QCOMPARE(s.addresses.elevation, std::string("https://dem.example/height"));
        QCOMPARE(s.addresses.nominatim, std::string());
        QCOMPARE(s.addresses.addressSearch, Places::ServiceAddresses{}.addressSearch);
        QVERIFY(s.autoPlaceName && s.xmpPlaceFields);
        // The emptied Nominatim address is saved as an empty NominatimURL entry, which reads back
        // as the empty string checked above.
        QVERIFY(readText(home.settingsFile()).contains("\nNominatimURL=\n"));
    }
};

QObject* newPlaceNameTest() {
    // Each call allocates a new test object with new, and the caller owns it.
    return new PlaceNameTest;
}

#include "PlaceNameTest.moc"
