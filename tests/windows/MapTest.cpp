// The built-in map page with tiles from a tile server on this machine: what the server is
// told, the disk cache, the position shown and picked up, a click on the map, the credit, the
// direction, a GPS log's track, the page without the network, and the map's pop-up menu; the
// switch of maps with their credits, and the search for places against stand-in services. Then
// what other pages and bad tile servers cannot do: reach the program, lead the view away, or
// have the program keep, wait for or follow what no tile is.

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkDiskCache>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cmath>
#include <fstream>

#include "Exif.h"
#include "ExifDetails.h"
#include "MapPage.h"
#include "PlaceServices.h"
#include "TileLoader.h"
#include "TileServer.h"
#include "UnitConfig.h"
#include "WindowTest.h"
#include "support/StandInServer.h"
#include "support/Walk.h"

using namespace windowtest;

namespace {

// A window showing its GPS page, whose map takes its tiles, GSI's among them, from `server`.
std::unique_ptr<TForm1> mapWindow(const TileServer& server) {
    auto form = newWindow();
    // The GSI maps' tiles come from the local server too: their paths start with /xyz/, as the
    // map-switch rows expect (/xyz/std/15/ and so on).
    form->TileURL = server.tileTemplate();
    form->GsiTileURL = server.address() + QStringLiteral("/xyz/");
    form->show();
    // The map must be on screen, so the GPS page is shown before the browser is awaited.
    form->PageControl1->setCurrentWidget(form->TabSheetGPS);
    (void)QTest::qWaitFor([&] { return form->WebBrowser1 != nullptr; }, 10000);
    return form;
}

QVariant evaluate(const TForm1& form, const QString& script) {
    // runJavaScript calls back later on the event loop; the result stays an invalid QVariant if no
    // answer comes within 10 seconds.
    QVariant result;
    bool done = false;
    form.WebBrowser1->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    (void)QTest::qWaitFor([&] { return done; }, 10000);
    return result;
}

struct Tiles {
    int loaded = 0, failed = 0;
};

// The map's tiles once they cover the view and none is on its way any more: those shown and
// those that could not be had (hidden, so the grey shows).
Tiles settledTiles(const TForm1& form) {
    const QSize view = form.WebBrowser1->size();
    // A tile is needed for each started 256 pixels in each direction: a 600 × 400 view needs 3 × 2
    // = 6.
    const int covering = int(std::ceil(view.width() / 256.0) * std::ceil(view.height() / 256.0));
    Tiles tiles;
    (void)QTest::qWaitFor([&] {
        // The script counts every tile image, the loaded ones and the hidden ones.
        const QVariantList counts = evaluate(form, QStringLiteral(R"((() => {
            const all = [...document.querySelectorAll("img.leaflet-tile")];
            return [all.length,
                    all.filter((t) => t.classList.contains("leaflet-tile-loaded")).length,
                    all.filter((t) => t.style.visibility === "hidden").length];
        })())")).toList();
        // No answer, or a script error, gives something other than three numbers, and polling goes
        // on.
        if (counts.size() != 3)
            return false;
        tiles = {counts[1].toInt(), counts[2].toInt()};
        // Settled when there are enough tiles to cover the view and each is either loaded or
        // hidden. On timeout the last counts read are returned.
        return counts[0].toInt() >= covering && tiles.loaded + tiles.failed == counts[0].toInt();
    }, 20000);
    return tiles;
}

// How often `text` is found among what the page shows.
int shown(const TForm1& form, const QString& text) {
    // -1 until the asynchronous findText answers, and still -1 if no answer comes within 10
    // seconds.
    int matches = -1;
    form.WebBrowser1->page()->findText(text, {}, [&](const QWebEngineFindTextResult& result) {
        matches = result.numberOfMatches();
    });
    (void)QTest::qWaitFor([&] { return matches >= 0; }, 10000);
    return matches;
}

// Empty when the fields hold `expected` (signed decimal degrees) within `tolerance` degrees;
// else what they hold.
QString positionMismatch(const TForm1& form, std::pair<double, double> expected,
                         double tolerance) {
    auto angle = [](const QComboBox* hemisphere, const QLineEdit* d, const QLineEdit* m,
                    const QLineEdit* s) {
        // Degrees, minutes and seconds give decimal degrees, e.g. 33°51′24.5″ is 33.8568056;
        // hemisphere index 1, south or west, makes them negative.
        const double value = d->text().toDouble() + m->text().toDouble() / 60 +
                             s->text().toDouble() / 3600;
        return hemisphere->currentIndex() == 0 ? value : -value;
    };
    const double lat = angle(form.ComboBoxLatitude, form.EditLat1, form.EditLat2, form.EditLat3);
    const double lon = angle(form.ComboBoxLongitude, form.EditLon1, form.EditLon2, form.EditLon3);
    if (std::abs(lat - expected.first) < tolerance && std::abs(lon - expected.second) < tolerance)
        return {};
    // Seven decimals show differences well below the tolerances used, one pixel at zoom 14 being
    // about 8.6e-5°.
    return QStringLiteral("%1 %2, expected %3 %4")
        .arg(lat, 0, 'f', 7).arg(lon, 0, 'f', 7)
        .arg(expected.first, 0, 'f', 7).arg(expected.second, 0, 'f', 7);
}

// 場所を表示, then the map at rest at the fields' place.
bool showFieldsPlace(TForm1& form) {
    QTest::mouseClick(form.ButtonFindPlace, Qt::LeftButton);
    // The latitude as sent in the label: mlat=35.6814166666667&… gives 35.6814166666667.
    const QString sent = form.LabelURL->text();
    const QString lat = sent.section(QStringLiteral("mlat="), 1).section(u'&', 0, 0);
    return QTest::qWaitFor(
        [&] {
            const QString fragment = form.WebBrowser1->url().fragment();
            // The view is at rest when the fragment the page writes starts with zoom 15 and that
            // same latitude text.
            return fragment.startsWith(QStringLiteral("map=15/") + lat + u'/');
        },
        20000);
}

QStringList latitudeAndLongitude(const TForm1& form) {
    return {form.EditLat1->text(), form.EditLat2->text(), form.EditLat3->text(),
            form.EditLon1->text(), form.EditLon2->text(), form.EditLon3->text()};
}

// 場所を表示, then the page loaded.
bool showPlaceLoaded(TForm1& form) {
    // Unlike a bare wait for loadFinished, the load must also have succeeded.
    QSignalSpy loaded(form.WebBrowser1, &QWebEngineView::loadFinished);
    QTest::mouseClick(form.ButtonFindPlace, Qt::LeftButton);
    return loaded.wait(20000) && loaded.last().value(0).toBool();
}

// A web page that keeps trying the program's web channel for as long as it is shown, and says
// in window.outcome how far it got.
const QByteArray kPickingPage = R"(<!DOCTYPE html>
<meta charset="utf-8"><title>picking</title>
<script src="qwebchannel.js"></script>
<script>
  window.outcome = "no channel";
  function attempt() {
    if (window.outcome !== "no channel" || !(window.qt && qt.webChannelTransport))
      return;
    window.outcome = "channel";
    new QWebChannel(qt.webChannelTransport, (c) => {
      c.objects.map.pick(12.5, 34.25);
      window.outcome = "picked";
    });
  }
  attempt();
  setInterval(attempt, 50);
</script>)";

QByteArray webChannelScript() {
    // The client script QtWebChannel keeps in its own resources; the tile server hands it to the
    // picking page, so that page has the script it needs to try the channel.
    QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    script.open(QIODevice::ReadOnly);
    return script.readAll();
}

struct CacheContents {
    int tiles = 0;          // of those the server was asked for
    qint64 largestFile = 0; // of any file in the cache's folder
};

CacheContents cacheOf(const ConfigHome& home, const TileServer& server) {
    // The program's disk cache folder, under the case's own cache folder.
    const QString folder = home.cacheFolder() + QStringLiteral("/NORVANE/geodot");
    CacheContents contents;
    // A second QNetworkDiskCache on the same folder reads what the program stored; a valid
    // metaData means that URL is cached.
    QNetworkDiskCache cache;
    cache.setCacheDirectory(folder);
    for (const TileServer::Request& request : server.requests)
        if (cache.metaData(QUrl(server.address() + QString::fromLatin1(request.path))).isValid())
            ++contents.tiles;
    // Every file, hidden ones and those in subfolders included, for the size check on oversized
    // tiles.
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        contents.largestFile = std::max(contents.largestFile, it.nextFileInfo().size());
    return contents;
}

// Web Mercator as tile servers cut it: the world is 256 · 2^zoom pixels wide.
struct Mercator {
    double world;
    explicit Mercator(int zoom) : world(256.0 * std::pow(2.0, zoom)) {}
    // x runs from 0 at 180° W to world at 180° E, and y follows the Mercator formula with 0 at the
    // top. At zoom 0, where world is 256, the point 0°, 0° is pixel (128, 128).
    QPointF pixel(double lat, double lon) const {
        const double phi = lat * M_PI / 180;
        return {(lon + 180) / 360 * world,
                (1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / M_PI) / 2 * world};
    }
    // The inverse of pixel, used to turn an offset in screen pixels into the degrees the fields
    // should show.
    std::pair<double, double> position(QPointF p) const {
        return {std::atan(std::sinh(M_PI * (1 - 2 * p.y() / world))) * 180 / M_PI,
                p.x() / world * 360 - 180};
    }
};

// `text` as a literal of the page's script.
QString scriptText(const QString& text) {
    // A one-element JSON array holds the string with its quotes and escapes, and the brackets are
    // cut off: 地図 becomes "地図", quotes included, ready to drop into a script.
    const QByteArray list = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(list.mid(1, list.size() - 2));
}

// Chooses the map named `name` on the page's switch of maps, as a click on its item does.
bool chooseMap(const TForm1& form, const QString& name) {
    // Labels are matched on their trimmed text, and the radio button inside is clicked so the page
    // reacts as to a user's choice. False when no label matches or the script gives no answer.
    return evaluate(form, QStringLiteral(R"((() => {
        const item = [...document.querySelectorAll(".leaflet-control-layers-base label")]
            .find((label) => label.textContent.trim() === %1);
        if (!item)
            return false;
        item.querySelector("input").click();
        return true;
    })())").arg(scriptText(name))).toBool();
}

// The tile server's paths asked for from the `from`-th request on.
QList<QByteArray> pathsFrom(const TileServer& server, qsizetype from) {
    QList<QByteArray> paths;
    for (qsizetype i = from; i < server.requests.size(); ++i)
        paths << server.requests[i].path;
    return paths;
}

// Place services at `server` (GSI's address search and Nominatim); the others are off.
Places::ServiceAddresses standInServices(const testsupport::StandInServer& server) {
    const std::string address = server.address();
    return {address + "/AddressSearch", "", "", address + "/nominatim"};
}

// Clicks into the page's search box and puts `text` there: typed key by key when it is ASCII,
// else entered whole, as an input method does.
bool enterSearchText(const TForm1& form, const QString& text) {
    // The search box's centre in page coordinates, used as the click point on the view.
    const QVariantList box = evaluate(form, QStringLiteral(R"((() => {
        const r = document.getElementById("search").getBoundingClientRect();
        return [r.x + r.width / 2, r.y + r.height / 2];
    })())")).toList();
    if (box.size() != 2)
        return false;
    // Mouse and key events go to the view's focus proxy, the widget that takes input for the page.
    QWidget* surface = form.WebBrowser1->focusProxy();
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(box[0].toInt(), box[1].toInt()));
    const QString focused = QStringLiteral("document.activeElement.id === 'search'");
    // Typing starts only once the box has the focus; otherwise the keys would go elsewhere.
    if (!QTest::qWaitFor([&] { return evaluate(form, focused).toBool(); }, 5000))
        return false;
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    // Non-ASCII text is set in one step and followed by an input event, so the page's input
    // handlers see it as typed.
    if (ascii)
        QTest::keyClicks(surface, text);
    else
        evaluate(form, QStringLiteral("(() => { const i = document.getElementById('search');"
                                      " i.value = %1; i.dispatchEvent(new InputEvent('input')); })()")
                           .arg(scriptText(text)));
    // The page takes the keys in its own time.
    const QString value = QStringLiteral("document.getElementById('search').value");
    return QTest::qWaitFor([&] { return evaluate(form, value).toString() == text; }, 5000);
}

void pressEnter(const TForm1& form) {
    // Enter is what sends a search; typing alone never does.
    QTest::keyClick(form.WebBrowser1->focusProxy(), Qt::Key_Return);
}

// The lines of the search's list, as shown.
QStringList searchList(const TForm1& form) {
    // Each item reads className:text, e.g. note:検索中… while searching, credit:… under the list, and
    // :title for an item without a class.
    return evaluate(form, QStringLiteral("[...document.querySelectorAll('#search-results li')]"
                                         ".map((li) => li.className + ':' + li.textContent)"))
        .toStringList();
}

// Waits for the search's answer to be listed.
bool searchAnswered(const TForm1& form) {
    return QTest::qWaitFor(
        [&] {
            const QStringList list = searchList(form);
            // Answered once the list holds something other than the searching note.
            return !list.isEmpty() && list[0] != QStringLiteral("note:検索中…");
        },
        15000);
}

bool searchBusy(const TForm1& form) {
    // The box carries the busy class while a search runs.
    return evaluate(form, QStringLiteral("document.getElementById('search').classList"
                                         ".contains('busy')"))
        .toBool();
}

// What the services at `addresses` answer a search for `text` when asked directly: the error's
// message, else empty.
QString engineSays(const Places::ServiceAddresses& addresses, const QString& text) {
    // Asks the same engine directly, so the expected message is the engine's own wording rather
    // than a copy kept here.
    Places::ServiceOptions options;
    options.addresses = addresses;
    options.userAgent = "test";
    try {
        Places::PlaceServices(options).Search(text.toStdString());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// A GSI address search answer and a Nominatim one, each of one place.
std::string decimal(double value) {
    return QString::number(value, 'f', 6).toStdString();
}
std::string gsiAnswer(const std::string& title, double lat, double lon) {
    // A GeoJSON feature list, whose coordinates come longitude first. title goes in unescaped, so
    // it must hold no quote or backslash.
    return R"([{"geometry":{"coordinates":[)" + decimal(lon) + "," + decimal(lat) +
           R"(],"type":"Point"},"type":"Feature","properties":{"addressCode":"","title":")" +
           title + R"("}}])";
}
std::string nominatimAnswer(const std::string& title, double lat, double lon) {
    // Nominatim's answer carries lat and lon as strings.
    return R"([{"place_id":1,"lat":")" + decimal(lat) + R"(","lon":")" + decimal(lon) +
           R"(","display_name":")" + title + R"("}])";
}

} // namespace

// Stands in for the user's browser: the addresses the program asked it to open.
class BrowserStandIn : public QObject {
    Q_OBJECT

public:
    // While this object lives, https addresses given to QDesktopServices::openUrl go to the slot
    // open instead of a browser; the destructor removes the handler so later cases open nothing
    // here.
    BrowserStandIn() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    // Every address, in the order it came.
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

// Most cases start a local TileServer and point a window at it with mapWindow. Cases that need a
// second start make the second window after the first is gone, sharing the case's ConfigHome, so
// the settings and the disk cache carry over.
class MapTest : public QObject {
    Q_OBJECT

private slots:
    void tileAddressesAreMadeFromTheTemplate_data() {
        // TileAddress gets zoom 15, x 29102 and y 12903, each put where {z}, {x} and {y} stand.
        // Only http and https give an address; any other scheme, or none, gives an empty one.
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("address");
        QTest::newRow("the usual form") << "https://tile.example.org/{z}/{x}/{y}.png"
                                        << "https://tile.example.org/15/29102/12903.png";
        QTest::newRow("any order, query") << "http://127.0.0.1:8080/t?y={y}&x={x}&z={z}"
                                          << "http://127.0.0.1:8080/t?y=12903&x=29102&z=15";
        QTest::newRow("no local files") << "file:///home/user/{z}/{x}/{y}.png" << "";
        QTest::newRow("no other schemes") << "ftp://tile.example.org/{z}/{x}/{y}.png" << "";
        QTest::newRow("not an address") << "{z}/{x}/{y}.png" << "";
    }
    void tileAddressesAreMadeFromTheTemplate() {
        QFETCH(QString, pattern);
        QFETCH(QString, address);
        QCOMPARE(TileAddress(pattern, 15, 29102, 12903), address);
    }

    void tilesComeThroughTheProgramWhichNamesItselfAndKeepsThem() {
        ConfigHome home;
        TileServer server;
        QTemporaryDir dir;
        const QString photo = copyOf(dir, "google-pixel-le-gps.jpg");
        qsizetype firstStart = 0;
        {
            // The first window lives only in this block, so it is gone before the requests are
            // checked and before the second start.
            auto form = mapWindow(server);
            form->FileOpen(photo); // a photo with a position: the map shows it
            form->PageControl1->setCurrentWidget(form->TabSheetGPS);
            // The photo's position: the label starts with its latitude.
            QVERIFY(form->LabelURL->text().startsWith(QStringLiteral("geodot://map/#mlat=50.2996")));
            const Tiles tiles = settledTiles(*form);
            QVERIFY(tiles.loaded > 0);
            QCOMPARE(tiles.failed, 0);
            firstStart = server.requests.size();
            // Every loaded tile was asked for at least once.
            QVERIFY(firstStart >= tiles.loaded);
        }
        for (const TileServer::Request& request : server.requests) {
            QVERIFY2(request.path.startsWith("/15/"), request.path);
            // Each tile request names the program, starting with geodot and its version, and
            // carries a referrer.
            QVERIFY2(request.headers.value("user-agent").startsWith("geodot/0.2.3a (+"),
                     request.headers.value("user-agent"));
            QVERIFY(!request.headers.value("referer").isEmpty());
        }
        // The program opens no more than two connections at once to the tile server.
        QVERIFY2(server.mostConnectionsAtOnce <= 2, qPrintable(QString::number(server.mostConnectionsAtOnce)));
        QVERIFY(!QDir(home.cacheFolder() + QStringLiteral("/NORVANE/geodot"))
                     .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                     .isEmpty());

        // The next start takes them from the disk cache.
        auto form = mapWindow(server);
        // The same photo and place as the first start.
        form->FileOpen(photo);
        form->PageControl1->setCurrentWidget(form->TabSheetGPS);
        QVERIFY(settledTiles(*form).loaded > 0);
        // The second start may ask for at most half as many tiles as the first: after 20 requests,
        // at most 10 more.
        QVERIFY2(server.requests.size() - firstStart <= firstStart / 2,
                 qPrintable(QStringLiteral("%1 then %2").arg(firstStart).arg(server.requests.size() - firstStart)));
    }

    void thePlaceShownIsPickedUpAsItWasAndAfterMovingTheMap() {
        ConfigHome home;
        TileServer server;
        auto form = mapWindow(server);
        setFields(*form, 1, {"33", "51", "24.5"}, 0, {"151", "12", "55"});
        // South of the equator and east of Greenwich.
        QVERIFY(showFieldsPlace(*form));
        // Other values are typed so the pick-up is seen to come from the map.
        setFields(*form, 0, {"1", "2", "3"}, 0, {"4", "5", "6"});
        QTest::mouseClick(form->ButtonGetPos, Qt::LeftButton);
        QCOMPARE(form->ComboBoxLatitude->currentText(), QStringLiteral("南緯"));
        QCOMPARE(form->EditLat1->text() + "/" + form->EditLat2->text(), QStringLiteral("33/51"));
        QVERIFY(std::abs(form->EditLat3->text().toDouble() - 24.5) < 1e-6);
        QCOMPARE(form->EditLon1->text() + "/" + form->EditLon2->text(), QStringLiteral("151/12"));
        QVERIFY(std::abs(form->EditLon3->text().toDouble() - 55) < 1e-6);
        QCOMPARE(int(ExifDetails::ZoomRatio), 15);

        // Zoomed out and moved by the user: the zoom, and the centre to a pixel.
        QWidget* surface = form->WebBrowser1->focusProxy();
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(25, 57)); // the zoom control's "−"
        // One step out with the centre unchanged: the fragment starts with zoom 14 and the same
        // latitude.
        QVERIFY(QTest::qWaitFor(
            [&] { return form->WebBrowser1->url().fragment().startsWith("map=14/-33.8568"); }, 10000));
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(200, 150)); // the map has the keys
        QTest::keyClick(surface, Qt::Key_Right); // 80 pixels east
        // The map has moved once the fragment's longitude is no longer 151 + 12/60 + 55/3600 =
        // 151.215277777778.
        QVERIFY(QTest::qWaitFor(
            [&] { return !form->WebBrowser1->url().fragment().endsWith("/151.215277777778"); }, 10000));
        QTest::mouseClick(form->ButtonGetPos, Qt::LeftButton);
        QCOMPARE(int(ExifDetails::ZoomRatio), 14);
        const Mercator mercator(14);
        // The expected centre is the start point's pixel at zoom 14 moved 80 pixels east and
        // turned back into degrees; the tolerance is one pixel of longitude, 360 / (256 · 2^14) ≈
        // 8.6e-5°.
        const auto centre = mercator.position(
            mercator.pixel(-(33 + 51 / 60.0 + 24.5 / 3600), 151 + 12 / 60.0 + 55 / 3600.0) +
            QPointF(80, 0));
        const QString mismatch = positionMismatch(*form, centre, 360 / mercator.world);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void aClickOnTheMapSetsTheFields() {
        ConfigHome home;
        TileServer server;
        auto form = mapWindow(server);
        setFields(*form, 1, {"33", "51", "24.5"}, 1, {"70", "40", "0"});
        QVERIFY(showFieldsPlace(*form));
        // The result is not needed; the wait keeps the click from landing while the map still
        // moves.
        settledTiles(*form);
        setFields(*form, 0, {"1", "2", "3"}, 0, {"4", "5", "6"});

        // 120 pixels right of and 80 below the centre of the map.
        const Mercator mercator(15);
        // The place in world pixels at zoom 15, and the position the click should pick, 120 right
        // and 80 down from it; 1.5 pixels at this zoom is 1.5 · 360 / 8388608 ≈ 6.4e-5°.
        const QPointF centre = mercator.pixel(-(33 + 51 / 60.0 + 24.5 / 3600), -(70 + 40 / 60.0));
        const auto clicked = mercator.position(centre + QPointF(120, 80));
        QWidget* surface = form->WebBrowser1->focusProxy();
        const QPoint middle(form->WebBrowser1->width() / 2, form->WebBrowser1->height() / 2);
        // The click is at the view's centre plus the same offset, since the map is centred on the
        // place.
        QTest::mouseClick(surface, Qt::LeftButton, {}, middle + QPoint(120, 80));
        // The fields change asynchronously after the click, so the hemisphere is polled for.
        QTRY_COMPARE_WITH_TIMEOUT(form->ComboBoxLatitude->currentText(), QStringLiteral("南緯"), 10000);
        QCOMPARE(form->ComboBoxLongitude->currentText(), QStringLiteral("西経"));
        // Within a pixel and a half (the map's centre may sit half a pixel off).
        const QString mismatch = positionMismatch(*form, clicked, 1.5 * 360 / mercator.world);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    // A photo without a position shows the default location and says so, beside the fields and
    // on the marker; a place clicked on the map then waits for 更新 and is offered when the
    // photo is left.
    void aPhotoWithoutAPositionSaysSoAndAClickedPlaceIsOfferedBeforeLeaving() {
        ConfigHome home;
        TileServer server;
        QTemporaryDir dir;
        const QString photo = copyOf(dir, QStringLiteral("canon-eos40d-gimp-le-gps-versiononly.jpg"));
        auto form = mapWindow(server);
        form->FileOpen(photo);
        form->PageControl1->setCurrentWidget(form->TabSheetGPS); // opening shows the listing
        // The notice beside the fields shows at once for a photo without a position.
        QVERIFY(!form->LabelNoPosition->isHidden());
        QCOMPARE(form->LabelNoPosition->text(), kNoPositionNotice);
        QVERIFY(showFieldsPlace(*form));
        settledTiles(*form);
        const QString note = QStringLiteral(
            "(() => { const n = document.querySelector('.leaflet-tooltip.note');"
            " return n ? n.textContent : ''; })()");
        // The same notice appears on the marker as a tooltip with the class note once the page has
        // drawn it.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(*form, note).toString(), kNoPositionNotice, 5000);
        // Showing the default location is no change to the photo.
        QVERIFY(!form->windowTitle().endsWith('*'));

        QWidget* surface = form->WebBrowser1->focusProxy();
        const QPoint middle(form->WebBrowser1->width() / 2, form->WebBrowser1->height() / 2);
        const QString before = form->EditLat3->text();
        QTest::mouseClick(surface, Qt::LeftButton, {}, middle + QPoint(120, 80));
        // The click fills the fields, which hides both notices and marks the photo as changed.
        QTRY_VERIFY_WITH_TIMEOUT(form->EditLat3->text() != before, 10000);
        QVERIFY(form->LabelNoPosition->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(*form, note).toString(), QString(), 5000);
        QVERIFY(form->windowTitle().endsWith('*'));
        // Leaving the photo with a clicked place not yet applied asks once, and 保存 applies and
        // saves it.
        const Boxes boxes = answering("保存", [&] { form->SB_FR->click(); });
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains("まだ「更新」で適用されていません"), qPrintable(boxes.texts[0]));
        // Applied and saved: the photo opened again holds the clicked place, and has a position.
        QVERIFY(Exif::GpsPositionOfTables().has_value());
        QVERIFY(form->EditLat3->text() != before);
        QVERIFY(form->LabelNoPosition->isHidden());
        // The title loses its * once saved.
        QVERIFY(!form->windowTitle().endsWith('*'));
    }

    void theCreditIsShownAndFollowsTheTileServer() {
        ConfigHome home;
        TileServer server, other;
        auto form = mapWindow(server);
        QVERIFY(showFieldsPlace(*form));
        settledTiles(*form);
        // The default tile server's credit, shown once.
        QCOMPARE(shown(*form, QStringLiteral("© OpenStreetMap contributors")), 1);

        // Another server from the configuration dialog: used at the next map display, with its
        // credit (shown as text, not as markup).
        form->TileURL = other.tileTemplate();
        form->TileAttribution = QStringLiteral("地図 <b>テスト</b>");
        form->EditLat1->setText("10");
        QVERIFY(showFieldsPlace(*form));
        QVERIFY(settledTiles(*form).loaded > 0);
        QVERIFY(!other.requests.isEmpty());
        // The credit is found with its tags as typed, so it was shown as text and not parsed as
        // markup.
        QTRY_COMPARE_WITH_TIMEOUT(shown(*form, QStringLiteral("地図 <b>テスト</b>")), 1, 5000);
        // No trace of the previous credit is left.
        QCOMPARE(shown(*form, QStringLiteral("OpenStreetMap")), 0);
    }

    // Each map takes its tiles from its own path (GSI's photos as JPEG) with its own credit; the
    // choice is kept in the settings and the next start shows that map.
    void eachMapHasItsTilesAndCreditAndIsRemembered_data() {
        QTest::addColumn<QString>("remembered"); // in the settings file before the start
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("suffix");
        QTest::addColumn<QString>("credit");
        QTest::addColumn<QString>("link");
        // Each row gives what the settings held before the start, the label on the map switch, the
        // map's id, the start and end of its tile paths at zoom 15, the credit and the credit's
        // link.
        const QString gsi = QStringLiteral("出典：国土地理院");
        const QString list = QStringLiteral("https://maps.gsi.go.jp/development/ichiran.html");
        QTest::newRow("標準地図") << QString() << "地理院 標準地図" << "std"
                              << QByteArray("/xyz/std/15/") << QByteArray(".png") << gsi << list;
        QTest::newRow("淡色地図") << QString() << "地理院 淡色地図" << "pale"
                              << QByteArray("/xyz/pale/15/") << QByteArray(".png") << gsi << list;
        QTest::newRow("写真") << QString() << "地理院 写真" << "photo"
                            << QByteArray("/xyz/seamlessphoto/15/") << QByteArray(".jpg") << gsi
                            << list;
        QTest::newRow("OpenStreetMap after a remembered 写真")
            << "photo" << "OpenStreetMap" << "osm" << QByteArray("/15/") << QByteArray(".png")
            << "© OpenStreetMap contributors" << QString();
    }
    void eachMapHasItsTilesAndCreditAndIsRemembered() {
        QFETCH(QString, remembered);
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, suffix);
        QFETCH(QString, credit);
        QFETCH(QString, link);
        ConfigHome home;
        TileServer server;
        // The remembered choice is written before any window reads the settings.
        if (!remembered.isEmpty())
            writeText(home.settingsFile(),
                      QStringLiteral("[CONFIG]\nMapLayer=") + remembered + u'\n');
        // The address of the first loaded tile. The page's tile addresses carry the map's id,
        // photo for the aerial row whose server path says seamlessphoto, so the id is what is
        // looked for.
        const QString tileShown = QStringLiteral(
            "(() => { const t = document.querySelector('img.leaflet-tile-loaded');"
            " return t ? t.src : ''; })()");
        // The credit's link, empty when the credit has none, as for OpenStreetMap.
        const QString creditLink = QStringLiteral(
            "(() => { const a = document.querySelector('.leaflet-control-attribution a');"
            " return a ? a.href : ''; })()");
        {
            auto form = mapWindow(server);
            setFields(*form, 0, {"35", "40", "53.1"}, 0, {"139", "45", "57.2"});
            QVERIFY(showFieldsPlace(*form));
            QVERIFY(settledTiles(*form).loaded > 0);
            // The map shown first: the one remembered, else the tile server of the settings.
            for (const QByteArray& asked : pathsFrom(server, 0))
                QVERIFY2(asked.startsWith(remembered.isEmpty() ? "/15/" : "/xyz/seamlessphoto/15/"),
                         asked);

            // Requests from here on belong to the chosen map.
            const qsizetype before = server.requests.size();
            QVERIFY(chooseMap(*form, name));
            QTRY_VERIFY_WITH_TIMEOUT(evaluate(*form, tileShown).toString().contains(u'/' + id + u'/'),
                                     10000);
            // The chosen map's tiles all load.
            const Tiles tiles = settledTiles(*form);
            QVERIFY(tiles.loaded > 0);
            QCOMPARE(tiles.failed, 0);
            const QList<QByteArray> asked = pathsFrom(server, before);
            QVERIFY(!asked.isEmpty());
            // Every new request has the map's path and suffix, .jpg for the photos and .png
            // otherwise.
            for (const QByteArray& p : asked)
                QVERIFY2(p.startsWith(path) && p.endsWith(suffix), p);
            QTRY_COMPARE_WITH_TIMEOUT(shown(*form, credit), 1, 5000);
            // The other kind of credit is gone: no OpenStreetMap credit under a GSI map, and no
            // GSI credit under OpenStreetMap.
            QCOMPARE(shown(*form, credit == QStringLiteral("出典：国土地理院")
                                      ? QStringLiteral("OpenStreetMap contributors")
                                      : QStringLiteral("国土地理院")),
                     0);
            QCOMPARE(evaluate(*form, creditLink).toString(), link);
            // The choice reaches the window asynchronously.
            QTRY_COMPARE(form->MapLayer, id);
        }
        // Checked once the first window is gone; the setting is a line of its own.
        QVERIFY(readText(home.settingsFile()).contains(QStringLiteral("\nMapLayer=") + id + u'\n'));

        auto form = mapWindow(server);
        // The new window reads the choice back from the settings.
        QCOMPARE(form->MapLayer, id);
        QVERIFY(showFieldsPlace(*form));
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(*form, tileShown).toString().contains(u'/' + id + u'/'),
                                 10000);
    }

    // The folder map's page, among others, shares the choice: the map chosen there is the one
    // remembered.
    void aMapChosenOnAnotherMapPageIsRemembered() {
        ConfigHome home;
        TileServer server;
        auto form = mapWindow(server);
        // A second view standing for the folder map, sharing the window's profile; the view is the
        // page's parent.
        QWebEngineView folderMap;
        auto* page = new MapWebPage(form->MapProfile(), &folderMap);
        folderMap.setPage(page);
        QSignalSpy loaded(&folderMap, &QWebEngineView::loadFinished);
        folderMap.setUrl(QUrl(QStringLiteral("geodot://map/folder.html")));
        QVERIFY(loaded.wait(20000));
        // The bridge's choice goes straight to the window.
        page->bridge()->chooseLayer(QStringLiteral("pale"));
        QCOMPARE(form->MapLayer, QStringLiteral("pale"));
        // An id no map has makes the window fall back to osm.
        page->bridge()->chooseLayer(QStringLiteral("no such map"));
        QCOMPARE(form->MapLayer, QStringLiteral("osm"));
    }

    void aClickOnTheCreditsLinkOpensItInTheUsersBrowser() {
        ConfigHome home;
        TileServer server;
        // The pale map's credit has a link, unlike OpenStreetMap's.
        writeText(home.settingsFile(), QStringLiteral("[CONFIG]\nMapLayer=pale\n"));
        auto form = mapWindow(server);
        QVERIFY(showFieldsPlace(*form));
        settledTiles(*form);
        // The link's centre, or null when there is no link, which then fails the size check.
        const QVariantList link = evaluate(*form, QStringLiteral(R"((() => {
            const a = document.querySelector(".leaflet-control-attribution a");
            if (!a)
                return null;
            const r = a.getBoundingClientRect();
            return [r.x + r.width / 2, r.y + r.height / 2];
        })())")).toList();
        QCOMPARE(link.size(), 2);
        // Made only now, so only the click's address is caught.
        BrowserStandIn browser;
        QTest::mouseClick(form->WebBrowser1->focusProxy(), Qt::LeftButton, {},
                          QPoint(link[0].toInt(), link[1].toInt()));
        QTRY_COMPARE_WITH_TIMEOUT(
            browser.opened,
            QList<QUrl>{QUrl(QStringLiteral("https://maps.gsi.go.jp/development/ichiran.html"))},
            10000);
        // The view itself stays on the built-in page.
        QVERIFY(IsBuiltInMap(form->WebBrowser1->url()));
    }

    // A search goes out when Enter is pressed, never while typing: Japanese text to GSI, other
    // text to Nominatim, with the text and the program's name. A place chosen from the list is
    // shown with a pin, and the pin's この位置にする takes it as a click on the map does.
    void aSearchOnEnterListsPlacesAndOneChosenBecomesThePosition_data() {
        // text is what the user types; each row gives the service path that must be asked, the
        // place's title and credit, and its position.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("service"); // the path asked
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("credit"); // the service's, under the list
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::newRow("Japanese text to GSI")
            << "東京駅" << "/AddressSearch" << "東京都千代田区丸の内一丁目" << "出典：国土地理院"
            << 35.681236 << 139.767125;
        QTest::newRow("Latin text to Nominatim")
            << "Eiffel Tower" << "/nominatim/search" << "Tour Eiffel, Paris, France"
            << "© OpenStreetMap contributors" << 48.858260
            << 2.294499;
    }
    void aSearchOnEnterListsPlacesAndOneChosenBecomesThePosition() {
        QFETCH(QString, text);
        QFETCH(QString, service);
        QFETCH(QString, title);
        QFETCH(QString, credit);
        QFETCH(double, lat);
        QFETCH(double, lon);
        ConfigHome home;
        TileServer tiles;
        testsupport::StandInServer services;
        const std::string name = title.toStdString();
        // Both services answer with the same place, so the path check alone tells which one was
        // asked.
        services.answer("/AddressSearch",
                        testsupport::StandInServer::Reply::Ok(gsiAnswer(name, lat, lon)));
        services.answer("/nominatim/search",
                        testsupport::StandInServer::Reply::Ok(nominatimAnswer(name, lat, lon)));
        auto form = mapWindow(tiles);
        form->PlaceServiceSettings.addresses = standInServices(services);
        QVERIFY(showFieldsPlace(*form));
        // The fields before the search, which must not change until the pin's button is pressed.
        const QStringList before = latitudeAndLongitude(*form);

        QVERIFY(enterSearchText(*form, text));
        // A second after typing, still no request: typing never searches.
        QTest::qWait(1000);
        QVERIFY(services.requests().empty());
        pressEnter(*form);
        QVERIFY(searchAnswered(*form));
        QCOMPARE(searchList(*form),
                 (QStringList{u':' + title, QStringLiteral("credit:") + credit}));
        QVERIFY(!searchBusy(*form));
        const auto requests = services.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(requests[0].path), service);
        // The typed text is sent as q.
        QCOMPARE(QString::fromStdString(requests[0].param("q").value_or("")), text);
        // The user agent starts with geodot and its version.
        QVERIFY2(requests[0].header("User-Agent").rfind("geodot/0.2.3a (+", 0) == 0,
                 requests[0].header("User-Agent").c_str());
        QCOMPARE(latitudeAndLongitude(*form), before);

        // Chosen from the list: the map centres on it with a pin, the fields wait for the pin.
        evaluate(*form, QStringLiteral("document.querySelector('#search-results button').click()"));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The fragment reads map=zoom/lat/lon; mid(4) drops map=, and the latitude and
                // longitude must match the place within 1e-4.
                const QStringList view = form->WebBrowser1->url().fragment().mid(4).split(u'/');
                return view.size() == 3 && std::abs(view[1].toDouble() - lat) < 1e-4 &&
                       std::abs(view[2].toDouble() - lon) < 1e-4;
            }(),
            10000);
        QCOMPARE(latitudeAndLongitude(*form), before);
        QVERIFY(evaluate(*form, QStringLiteral("document.querySelector('.found').textContent"))
                    .toString()
                    .startsWith(title));
        // Only the pin's own button sets the fields, within 1e-5 of the place.
        evaluate(*form, QStringLiteral("document.querySelector('.found button').click()"));
        QTRY_VERIFY_WITH_TIMEOUT(latitudeAndLongitude(*form) != before, 10000);
        const QString mismatch = positionMismatch(*form, {lat, lon}, 1e-5);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    // Nothing found, and each way a service can fail, is said in the list: the engine's own
    // message for a failure. The fields and the map stay as they were.
    void aSearchThatFindsNothingOrFailsSaysSoAndChangesNothing_data() {
        // answer is the body both services send, except for three words: 500 for a status error,
        // refused for a port where nothing listens, and off for no service at all.
        QTest::addColumn<QString>("answer");
        QTest::newRow("nothing found") << "[]";
        QTest::newRow("refused") << "refused";
        QTest::newRow("a server error") << "500";
        QTest::newRow("a malformed answer") << "<html>";
        QTest::newRow("no service set") << "off";
    }
    void aSearchThatFindsNothingOrFailsSaysSoAndChangesNothing() {
        using Reply = testsupport::StandInServer::Reply;
        QFETCH(QString, answer);
        ConfigHome home;
        TileServer tiles;
        testsupport::StandInServer services;
        const Reply reply = answer == QLatin1String("500") ? Reply::Status(500, "error")
                                                           : Reply::Ok(answer.toStdString());
        services.answer("/AddressSearch", reply);
        services.answer("/nominatim/search", reply);
        Places::ServiceAddresses addresses = standInServices(services);
        if (answer == QLatin1String("refused")) {
            const std::string nowhere =
                "http://127.0.0.1:" + std::to_string(testsupport::StandInServer::refusedPort());
            addresses = {nowhere + "/AddressSearch", "", "", nowhere + "/nominatim"};
        } else if (answer == QLatin1String("off")) {
            // All four addresses are empty: no service is set.
            addresses = {"", "", "", ""};
        }
        auto form = mapWindow(tiles);
        form->PlaceServiceSettings.addresses = addresses;
        QVERIFY(showFieldsPlace(*form));
        const QStringList before = latitudeAndLongitude(*form);
        const QString view = form->WebBrowser1->url().fragment();

        const QString text = QStringLiteral("どこにもない所");
        QVERIFY(enterSearchText(*form, text));
        pressEnter(*form);
        QVERIFY(searchAnswered(*form));
        // Whatever the engine says to the same text; empty means nothing was found.
        const QString said = engineSays(addresses, text);
        const QStringList expected{said.isEmpty() ? QStringLiteral("note:見つかりませんでした")
                                                  : QStringLiteral("error:") + said};
        QCOMPARE(searchList(*form), expected);
        // An empty answer must be no error and each failure must give one; for off either is
        // accepted, as long as the list shows what the engine says.
        if (answer == QLatin1String("[]"))
            QVERIFY(said.isEmpty());
        else if (answer != QLatin1String("off"))
            QVERIFY2(!said.isEmpty(), qPrintable(answer));
        // Neither the fields nor the view has moved.
        QCOMPARE(latitudeAndLongitude(*form), before);
        QCOMPARE(form->WebBrowser1->url().fragment(), view);
        QVERIFY(!form->windowTitle().endsWith('*'));
    }

    // The box is busy while a search runs; a search sent meanwhile replaces it, and the first
    // one's late answer is not shown.
    void aNewSearchReplacesOneStillRunning() {
        using Reply = testsupport::StandInServer::Reply;
        ConfigHome home;
        TileServer tiles;
        testsupport::StandInServer services;
        // The first search to GSI, answered late (long after the second is sent, even on a busy
        // machine); the second to Nominatim, answered at once.
        services.answer("/AddressSearch",
                        Reply::Ok(gsiAnswer("遅い答え", 10, 20)).slow(6000));
        services.answer("/nominatim/search", Reply::Ok(nominatimAnswer("New answer", 30, 40)));
        auto form = mapWindow(tiles);
        form->PlaceServiceSettings.addresses = standInServices(services);
        QVERIFY(showFieldsPlace(*form));
        // Every text the list shows, however briefly.
        evaluate(*form, QStringLiteral(R"((() => {
            const list = document.getElementById("search-results");
            window.listed = [];
            new MutationObserver(() => listed.push(list.textContent))
                .observe(list, {childList: true, subtree: true});
        })())"));

        QVERIFY(enterSearchText(*form, QStringLiteral("遅い")));
        pressEnter(*form);
        QTRY_VERIFY_WITH_TIMEOUT(services.requests().size() == 1, 5000);
        QVERIFY(searchBusy(*form));
        QCOMPARE(searchList(*form), QStringList{QStringLiteral("note:検索中…")});

        // The box is emptied first, else the second text would follow the first.
        evaluate(*form, QStringLiteral("document.getElementById('search').value = ''"));
        QVERIFY(enterSearchText(*form, QStringLiteral("fast")));
        pressEnter(*form);
        const QStringList newAnswer = {QStringLiteral(":New answer"),
                                       QStringLiteral("credit:© OpenStreetMap contributors")};
        QTRY_COMPARE_WITH_TIMEOUT(searchList(*form), newAnswer, 10000);
        // 6.5 seconds is past the first answer's 6-second delay.
        QTest::qWait(6500); // the first answer has come by now
        // Both searches went out; the first was not withdrawn, only its answer ignored.
        QCOMPARE(services.requests().size(), std::size_t(2));
        QCOMPARE(searchList(*form), newAnswer);
        QVERIFY(!searchBusy(*form));
        const QStringList listed = evaluate(*form, QStringLiteral("listed")).toStringList();
        // The late answer never appeared in the list, not even briefly.
        QVERIFY2(!listed.join(u'|').contains(QStringLiteral("遅い答え")), qPrintable(listed.join(u'|')));
    }

    void theDirectionShowsAsAConeFromTheMarker() {
        ConfigHome home;
        TileServer server;
        auto form = mapWindow(server);
        QVERIFY(showFieldsPlace(*form));
        const QString cone = QStringLiteral(
            "(() => { const c = document.querySelector('.direction svg');"
            " return c ? c.style.transform : 'none'; })()");
        // No cone while the compass is off.
        QCOMPARE(evaluate(*form, cone).toString(), QStringLiteral("none"));
        form->CB_Compass->setChecked(true);
        form->ImageCompassMouseUp(Qt::LeftButton, {}, 100, 32); // 45°
        // The cone's rotation follows the direction the compass set.
        QTRY_COMPARE(evaluate(*form, cone).toString(), QStringLiteral("rotate(45deg)"));
        form->CB_Compass->setChecked(false);
        // Unchecking takes the cone away again.
        QTRY_COMPARE(evaluate(*form, cone).toString(), QStringLiteral("none"));
    }

    void aLoadedLogIsDrawnAndBroughtIntoViewAndStaysAfterAReload() {
        ConfigHome home;
        TileServer server;
        QTemporaryDir dir;
        const QString gpx = dir.filePath(QStringLiteral("walk.gpx"));
        // The walk written as a GPX file, as a user's log would be.
        std::ofstream(gpx.toStdString(), std::ios::binary) << testsupport::gpxOf(testsupport::walk());
        auto form = mapWindow(server);
        QVERIFY(showFieldsPlace(*form)); // at the default location, far from the walk
        // The length of the first path's d attribute, 0 when no path is drawn.
        const QString line = QStringLiteral(
            "(() => { const p = document.querySelector('.leaflet-overlay-pane path');"
            " return p ? p.getAttribute('d').length : 0; })()");
        QCOMPARE(evaluate(*form, line).toInt(), 0);

        // loadLogs answers with an empty string when the log was loaded.
        QCOMPARE(logTools(form)->loadLogs({gpx}), QString());
        QTRY_VERIFY(evaluate(*form, line).toInt() > 0);
        // No photo is open, so the view takes in the whole walk: 35.000–35.006° N,
        // 139.000–139.009° E.
        QString view;
        QVERIFY2(QTest::qWaitFor(
            [&] {
                view = form->WebBrowser1->url().fragment();
                const QStringList parts = view.mid(4).split(u'/');
                // The centre must sit near the middles of the walk's ranges, 35.003 and 139.0045,
                // at zoom 15 or closer.
                return view.startsWith(QStringLiteral("map=")) && parts.size() == 3 &&
                       parts[0].toInt() >= 15 && std::abs(parts[1].toDouble() - 35.003) < 0.002 &&
                       std::abs(parts[2].toDouble() - 139.0045) < 0.003;
            },
            10000),
            qPrintable(view));

        // A new document (which lacks the mark set on the old one) draws the track again.
        evaluate(*form, QStringLiteral("window.oldDocument = true"));
        // Reloading drops the window variable set on the old document.
        form->WebBrowser1->reload();
        QTRY_VERIFY(evaluate(*form, QStringLiteral("window.oldDocument === undefined && "
                                                   "document.querySelector('.leaflet-overlay-pane path') !== null"))
                        .toBool());
    }

    void aTrackOfSeveralLinesIsDrawnWhole() {
        ConfigHome home;
        TileServer server;
        auto form = mapWindow(server);
        QVERIFY(showFieldsPlace(*form));
        QJsonArray lines;
        // Three lines of two points each, latitude first, 0.01° apart.
        for (const double lat : {35.0, 35.01, 35.02}) {
            QJsonArray line;
            for (const double lon : {139.0, 139.01})
                line.append(QJsonArray{lat, lon});
            lines.append(line);
        }
        form->setMapTrack(lines);
        // One path, a move to the start of each line.
        const QString moves = QStringLiteral(
            "(() => { const p = document.querySelector('.leaflet-overlay-pane path');"
            " return p ? p.getAttribute('d').split('M').length - 1 : 0; })()");
        // The view is fitted to the track, then the path's moves are counted: one M for each
        // line's start, 3 in all.
        form->fitMapToTrack();
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(*form, moves).toInt(), 3, 10000);
    }

    void withoutTheServerCachedTilesShowAndTheRestIsGreyWithANotice() {
        ConfigHome home;
        TileServer server;
        const QString notice = QStringLiteral("地図の一部を取得できません");
        {
            // The first window fills the disk cache with the tiles around the default place.
            auto form = mapWindow(server);
            QVERIFY(showFieldsPlace(*form));
            QCOMPARE(settledTiles(*form).failed, 0);
            QCOMPARE(shown(*form, notice), 0);
        }
        // From here on no tile server answers.
        server.stop();
        auto form = mapWindow(server);
        QVERIFY(showFieldsPlace(*form));
        // The same place comes wholly from the cache.
        const Tiles cached = settledTiles(*form);
        QVERIFY(cached.loaded > 0);
        QCOMPARE(cached.failed, 0);

        // Far from the default location the windows started at.
        setFields(*form, 0, {"43", "3", "43"}, 0, {"141", "21", "15"});
        QVERIFY(showFieldsPlace(*form));
        // Tiles never cached fail, and the notice shows once.
        QVERIFY(settledTiles(*form).failed > 0);
        QCOMPARE(shown(*form, notice), 1);
        // The fields and the pick-up go on working.
        form->EditLat1->setText("0");
        QTest::mouseClick(form->ButtonGetPos, Qt::LeftButton);
        QCOMPARE(form->EditLat1->text() + "/" + form->EditLat2->text(), QStringLiteral("43/3"));
    }

    void aRightClickOnTheMapOpensThePagesOwnMenu() {
        ConfigHome home;
        TileServer server;
        auto form = mapWindow(server);
        QVERIFY(showFieldsPlace(*form));
        QWidget* surface = form->WebBrowser1->focusProxy();
        QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(100, 100));
        // The program's own GPS menu opens.
        QTRY_VERIFY_WITH_TIMEOUT(form->PMGPS->isVisible(), 10000);
        form->PMGPS->hide();
        // and not the browser's
        QVERIFY(!form->WebBrowser1->findChild<QMenu*>());
    }

    void theDialogOffersTheKnownMapsAndKeepsTheTileSettings() {
        ConfigHome home;
        {
            auto form = newWindow();
            // A new window starts with the built-in page and OpenStreetMap's tiles.
            QCOMPARE(form->OSM, QStringLiteral("geodot://map/#mlat=%1&mlon=%2&zoom=%3"));
            QCOMPARE(form->TileURL, QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png"));
            TFormConfig& d = *FormConfig;
            d.show();
            QStringList offered;
            for (int i = 0; i < d.EditOSMURL->count(); ++i)
                offered << d.EditOSMURL->itemText(i);
            // Two templates are offered: the built-in page and OpenStreetMap's site.
            QCOMPARE(offered, (QStringList{"geodot://map/#mlat=%1&mlon=%2&zoom=%3",
                                           "https://www.openstreetmap.org/?mlat=%1&mlon=%2&zoom=%3"}));
            QCOMPARE(d.EditTileAttribution->text(), QStringLiteral("© OpenStreetMap contributors"));
            // An address without its three places is refused, and the dialog stays.
            d.EditTileURL->setText("http://127.0.0.1:8080/{z}/{x}.png");
            // Without {y} the address is refused, the dialog stays open and the window's tile
            // address is unchanged.
            const QString refusal = answerMessageBox([&] { d.ButtonUpdateClick(); });
            QVERIFY2(refusal.startsWith("地図画像のURLに {y} がありません。"), qPrintable(refusal));
            QVERIFY(d.isVisible());
            QCOMPARE(form->TileURL, QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png"));
            d.EditTileURL->setText("http://127.0.0.1:8080/{z}/{x}/{y}.png");
            d.EditTileAttribution->setText("地図データ");
            d.EditOSMURL->lineEdit()->clear();
            QTest::keyClicks(d.EditOSMURL->lineEdit(), "http://localhost/?a=%1&b=%2&c=%3");
            // Return in the editable combo accepts the dialog.
            QTest::keyClick(d.EditOSMURL->lineEdit(), Qt::Key_Return);
            QTRY_VERIFY(!d.isVisible());
            // The typed text does not become a third item.
            QCOMPARE(d.EditOSMURL->count(), 2); // typed text is no new item
            QCOMPARE(form->OSM, QStringLiteral("http://localhost/?a=%1&b=%2&c=%3"));
        }
        // A new window reads all three settings back.
        auto form = newWindow();
        QCOMPARE(form->OSM, QStringLiteral("http://localhost/?a=%1&b=%2&c=%3"));
        QCOMPARE(form->TileURL, QStringLiteral("http://127.0.0.1:8080/{z}/{x}/{y}.png"));
        QCOMPARE(form->TileAttribution, QStringLiteral("地図データ"));
    }

    void onlyTheBuiltInPageReachesTheProgram() {
        ConfigHome home;
        TileServer server;
        // The tile server also serves the channel's script and the picking page, so the web page
        // has what the built-in page would.
        server.serve("/qwebchannel.js", "text/javascript", webChannelScript());
        server.serve("/picking.html", "text/html;charset=utf-8", kPickingPage);
        auto form = mapWindow(server);
        setFields(*form, 0, {"1", "2", "3"}, 0, {"4", "5", "6"});
        const QStringList typed{"1", "2", "3", "4", "5", "6"};

        // A web map finds no channel to the program, however long it tries.
        form->OSM = server.address() + QStringLiteral("/picking.html?mlat=%1&mlon=%2&zoom=%3");
        QVERIFY(showPlaceLoaded(*form));
        // 1.5 s is about 30 attempts at 50 ms each.
        QTest::qWait(1500);
        QCOMPARE(evaluate(*form, QStringLiteral("window.outcome")).toString(),
                 QStringLiteral("no channel"));
        QCOMPARE(latitudeAndLongitude(*form), typed);
        // Nor does the program take a place while such a page is shown, should one arrive.
        auto* bridge = form->findChild<MapBridge*>();
        QVERIFY(bridge);
        // A pick arriving while a web page is shown is ignored.
        bridge->pick(12.5, 34.25);
        QCOMPARE(latitudeAndLongitude(*form), typed);

        // The built-in page does reach it.
        form->OSM = QString::fromLatin1(kDefaultMapTemplate);
        QVERIFY(showFieldsPlace(*form));
        bridge->pick(12.5, 34.25);
        // 12.5° gives 12°30′.
        QCOMPARE(form->EditLat1->text() + "/" + form->EditLat2->text(), QStringLiteral("12/30"));
    }

    void aPageStaysWithinTheSiteTheProgramSentItTo_data() {
        QTest::addColumn<bool>("fromBuiltIn");
        QTest::addColumn<bool>("toOtherHost");
        QTest::addColumn<bool>("followed");
        // fromBuiltIn chooses the start page, toOtherHost the target's host, and followed whether
        // the navigation may happen.
        QTest::newRow("the built-in page to a web page") << true << false << false;
        QTest::newRow("a web map within its site") << false << false << true;
        QTest::newRow("a web map to another host") << false << true << false;
    }
    void aPageStaysWithinTheSiteTheProgramSentItTo() {
        QFETCH(bool, fromBuiltIn);
        QFETCH(bool, toOtherHost);
        QFETCH(bool, followed);
        ConfigHome home;
        TileServer server, elsewhere(QHostAddress(QStringLiteral("127.0.0.2")));
        for (TileServer* s : {&server, &elsewhere}) {
            s->serve("/start.html", "text/html", "<!DOCTYPE html><title>start</title>");
            s->serve("/other.html", "text/html", "<!DOCTYPE html><title>other</title>");
        }
        auto form = mapWindow(server);
        if (!fromBuiltIn)
            form->OSM = server.address() + QStringLiteral("/start.html?mlat=%1&mlon=%2&zoom=%3");
        QVERIFY(showPlaceLoaded(*form));
        const QUrl start = form->WebBrowser1->url();
        TileServer& target = toOtherHost ? elsewhere : server;
        // The page itself leaves for other.html on the target.
        evaluate(*form, QStringLiteral("location.href = '%1/other.html'").arg(target.address()));
        const auto asked = [&] {
            return std::count_if(target.requests.cbegin(), target.requests.cend(),
                                 [](const auto& r) { return r.path == "/other.html"; });
        };
        if (followed) {
            QTRY_COMPARE_WITH_TIMEOUT(form->WebBrowser1->url().path(), QStringLiteral("/other.html"),
                                      10000);
            return;
        }
        // The navigation gets 1.5 s; the view is still at the start and the target was never
        // asked, so it was stopped before any request.
        QTest::qWait(1500);
        QCOMPARE(form->WebBrowser1->url(), start);
        QCOMPARE(asked(), 0);
    }

    void anAddressOfAnotherSchemeIsRefusedAndAStoredOneShowsTheBuiltInPage_data() {
        QTest::addColumn<QString>("address");
        // Four addresses the dialog must refuse: a script, inline data, a local file and one
        // without a scheme.
        QTest::newRow("a script")
            << "javascript:new QWebChannel(qt.webChannelTransport,c=>c.objects.map.pick(%1,%2))//%3";
        QTest::newRow("data") << "data:text/html,<p>%1 %2 %3";
        QTest::newRow("a file") << "file:///tmp/map.html?mlat=%1&mlon=%2&zoom=%3";
        QTest::newRow("no scheme") << "www.example.org/?mlat=%1&mlon=%2&zoom=%3";
    }
    void anAddressOfAnotherSchemeIsRefusedAndAStoredOneShowsTheBuiltInPage() {
        QFETCH(QString, address);
        ConfigHome home;
        TileServer server;
        auto form = mapWindow(server);
        TFormConfig& d = *FormConfig;
        d.show();
        d.EditOSMURL->setEditText(address);
        // Applying is refused and the dialog stays; the template is still the default.
        const QString refusal = answerMessageBox([&] { d.ButtonUpdateClick(); });
        QVERIFY2(refusal.startsWith(QStringLiteral("地図のURLは http://、https://、geodot://")),
                 qPrintable(refusal));
        QVERIFY(d.isVisible());
        QCOMPARE(form->OSM, QString::fromLatin1(kDefaultMapTemplate));
        // Closed without applying anything.
        d.reject();

        // As a settings file may hold it: left as it is, and the built-in page shown instead.
        form->OSM = address;
        setFields(*form, 0, {"35", "40", "53.1"}, 0, {"139", "45", "57.2"});
        QVERIFY(showFieldsPlace(*form));
        // The built-in page is used instead: its address carries the fields' latitude, 35.68….
        QVERIFY2(form->LabelURL->text().startsWith(QStringLiteral("geodot://map/#mlat=35.68")),
                 qPrintable(form->LabelURL->text()));
        // The stored address stays as it was.
        QCOMPARE(form->OSM, address);
        QCOMPARE(form->EditLat1->text(), QStringLiteral("35"));
    }

    void theMapAddressKeepsItsPercentEscapes_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("address");
        // The fields give 10°30′0″ N = 10.5 and 20°15′0″ W = -20.25. The escapes %2e, %20, %2E,
        // %3F and %3a stay, %3 before %3a is filled once, and %% gives one percent sign.
        QTest::newRow("escapes beside the places")
            << "http://127.0.0.1:9/a%2eb/?q=x%20y&mlat=%1&mlon=%2&zoom=%3"
            << "http://127.0.0.1:9/a%2eb/?q=x%20y&mlat=10.5&mlon=-20.25&zoom=15";
        QTest::newRow("an escape that starts like a place")
            << "http://127.0.0.1:9/%2E%3F/%1,%2/%3%3a"
            << "http://127.0.0.1:9/%2E%3F/10.5,-20.25/15%3a";
        QTest::newRow("a percent sign itself") << "http://127.0.0.1:9/?p=100%%&at=%1,%2,%3"
                                               << "http://127.0.0.1:9/?p=100%&at=10.5,-20.25,15";
    }
    void theMapAddressKeepsItsPercentEscapes() {
        QFETCH(QString, pattern);
        QFETCH(QString, address);
        ConfigHome home;
        auto form = newWindow();
        form->OSM = pattern;
        setFields(*form, 0, {"10", "30", "0"}, 1, {"20", "15", "0"});
        QTest::mouseClick(form->ButtonFindPlace, Qt::LeftButton);
        QCOMPARE(form->LabelURL->text(), address);
    }
    void onlyTheBuiltInPagesConsoleReachesTheTerminalWithoutControlCharacters() {
        ConfigHome home;
        TileServer server;
        server.serve("/start.html", "text/html", "<!DOCTYPE html><title>start</title>");
        // qInstallMessageHandler takes a plain function, so the lambda cannot capture and the list
        // it fills must be static; it is cleared in case the slot runs again.
        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext& context, const QString& message) {
                // Only messages in the js category, those of the page's console, are kept.
                if (context.category && QByteArray(context.category) == "js")
                    logged << message;
            });
        const auto say = [&](TForm1& form, const QString& text) {
            // In the script, \x1b and \x07 are escapes inside a JavaScript string, so the page
            // logs real ESC and BEL characters.
            evaluate(form, QStringLiteral("console.error(\"%1\")").arg(text));
            QTest::qWait(300);
        };
        {
            auto form = mapWindow(server);
            QVERIFY(showFieldsPlace(*form));
            // The logged text shows them escaped as \x1b and \x07 again, so no control character
            // reaches the terminal.
            say(*form, QStringLiteral("built-in \\x1b[2J\\x07end"));
            form->OSM = server.address() + QStringLiteral("/start.html?mlat=%1&mlon=%2&zoom=%3");
            QVERIFY(showPlaceLoaded(*form));
            // A web page's console message is not passed on at all.
            say(*form, QStringLiteral("web \\x1b[2J"));
        }
        // The handler is put back before the comparison, so a failure leaves none of the case's
        // handler behind.
        qInstallMessageHandler(previous);
        QCOMPARE(logged, QStringList{QStringLiteral("built-in \\x1b[2J\\x07end")});
    }

    void tilesOtherThanPicturesAreRefusedAndNotKept_data() {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("shown");
        // An SVG carrying a script; with its own type or labelled as PNG it must be refused like
        // the HTML page.
        const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" "
                               "height=\"256\"><script>alert(1)</script>"
                               "<rect width=\"256\" height=\"256\"/></svg>";
        QTest::newRow("SVG") << QByteArray("image/svg+xml") << svg << false;
        QTest::newRow("SVG said to be PNG") << QByteArray("image/png") << svg << false;
        QTest::newRow("a web page") << QByteArray("text/html")
                                    << QByteArray("<!DOCTYPE html><script>alert(1)</script>")
                                    << false;
        // A real 256 × 256 JPEG made in memory, the one body that must show.
        QImage picture(256, 256, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        QBuffer jpeg;
        jpeg.open(QIODevice::WriteOnly);
        picture.save(&jpeg, "JPEG");
        QTest::newRow("JPEG") << QByteArray("image/jpeg") << jpeg.data() << true;
    }
    void tilesOtherThanPicturesAreRefusedAndNotKept() {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(bool, shown);
        ConfigHome home;
        TileServer server;
        server.answerWith(type, body);
        auto form = mapWindow(server);
        QVERIFY(showFieldsPlace(*form));
        const Tiles tiles = settledTiles(*form);
        // Tiles the program kept in its disk cache.
        const int kept = cacheOf(home, server).tiles;
        // A picture is both shown and cached; anything else is neither.
        if (shown) {
            QVERIFY(tiles.loaded > 0);
            QCOMPARE(tiles.failed, 0);
            QVERIFY(kept > 0);
        } else {
            QCOMPARE(tiles.loaded, 0);
            QVERIFY(tiles.failed > 0);
            QCOMPARE(kept, 0);
        }
    }

    void oversizedTilesAreCutShortAndNotKept_data() {
        QTest::addColumn<TileServer::Tiles>("answer");
        QTest::newRow("announced") << TileServer::Tiles::HugeAnnounced;
        QTest::newRow("unannounced") << TileServer::Tiles::HugeUnannounced;
    }
    void oversizedTilesAreCutShortAndNotKept() {
        QFETCH(TileServer::Tiles, answer);
        ConfigHome home;
        TileServer server;
        server.answerWith(answer);
        auto form = mapWindow(server);
        QVERIFY(showFieldsPlace(*form));
        const Tiles tiles = settledTiles(*form);
        QCOMPARE(tiles.loaded, 0);
        QVERIFY(tiles.failed > 0);
        // 4 MiB read at most, and what the connection holds on its way: far from the 100 MiB.
        QVERIFY2(server.mostStreamed < 24 * 1024 * 1024,
                 qPrintable(QString::number(server.mostStreamed)));
        const CacheContents cache = cacheOf(home, server);
        QCOMPARE(cache.tiles, 0);
        // No cache file goes past the 4 MiB read limit.
        QVERIFY2(cache.largestFile <= 4 * 1024 * 1024, qPrintable(QString::number(cache.largestFile)));
    }

    void redirectsStayOnTheHostAndAreFew_data() {
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<bool>("shown");
        // A redirect on the same host is followed and the tile shows; to another host or in a
        // loop, the tile fails.
        QTest::newRow("on the same host") << "same host" << true;
        QTest::newRow("to another host") << "other host" << false;
        QTest::newRow("in a loop") << "loop" << false;
    }
    void redirectsStayOnTheHostAndAreFew() {
        QFETCH(QString, redirect);
        QFETCH(bool, shown);
        ConfigHome home;
        TileServer server, elsewhere(QHostAddress(QStringLiteral("127.0.0.2")));
        if (redirect == QLatin1String("loop"))
            server.answerWith(TileServer::Tiles::RedirectedInLoop);
        else
            server.redirectTo((redirect == QLatin1String("same host") ? server : elsewhere).address());
        auto form = mapWindow(server);
        QVERIFY(showFieldsPlace(*form));
        const Tiles tiles = settledTiles(*form);
        QCOMPARE(tiles.loaded > 0, shown);
        QCOMPARE(tiles.failed > 0, !shown);
        // The other host was never asked; the ?n on a path counts its hop, and a path without one
        // counts as 0.
        QVERIFY(elsewhere.requests.isEmpty());
        // Three redirects at most after a tile's first request: in the loop, ?3 is the last hop
        // asked for.
        for (const TileServer::Request& request : server.requests)
            QVERIFY2(request.path.split('?').value(1).toInt() <= 3, request.path);
        // Only the loop gets as far as the third hop.
        if (redirect == QLatin1String("loop"))
            QVERIFY(std::any_of(server.requests.cbegin(), server.requests.cend(),
                                [](const auto& r) { return r.path.endsWith("?3"); }));
    }

    void aTricklingServerHoldsNoTileLongerThanTheTimeLimit() {
        ConfigHome home;
        TileServer server;
        server.answerWith(TileServer::Tiles::Trickling);
        auto form = mapWindow(server);
        // The window's tile loader, given a one-second limit for each tile.
        auto* loader = form->findChild<TileLoader*>();
        QVERIFY(loader);
        loader->setTimeLimit(1000);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(showFieldsPlace(*form));
        const Tiles tiles = settledTiles(*form);
        // A second for each pair of tiles (twice that, for a busy machine), and the map is grey
        // rather than waiting: without the limit each tile would take 100 s, with the usual
        // one 15 s.
        QCOMPARE(tiles.loaded, 0);
        QVERIFY(tiles.failed > 0);
        // The bound is the failed tiles in seconds plus 5: 12 failed tiles must settle within 17
        // s.
        QVERIFY2(clock.elapsed() < (tiles.failed + 5) * 1000,
                 qPrintable(QStringLiteral("%1 ms for %2 tiles").arg(clock.elapsed()).arg(tiles.failed)));
    }
};

// Made on the heap and handed over with no pointer kept, so the caller owns it.
QObject* newMapTest() {
    return new MapTest;
}

#include "MapTest.moc"
