// The built-in map page with tiles from a tile server on this machine: what the server is
// told, the disk cache, the position shown and picked up, a click on the map, the credit, the
// direction, a GPS log's track, the page without the network, and the map's pop-up menu. Then
// what other pages and bad tile servers cannot do: reach the program, lead the view away, or
// have the program keep, wait for or follow what no tile is.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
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
#include "TileLoader.h"
#include "TileServer.h"
#include "UnitConfig.h"
#include "WindowTest.h"
#include "support/Walk.h"

using namespace windowtest;

namespace {

// A window showing its GPS page, whose map takes its tiles from `server`.
std::unique_ptr<TForm1> mapWindow(const TileServer& server) {
    auto form = newWindow();
    form->TileURL = server.tileTemplate();
    form->show();
    form->PageControl1->setCurrentWidget(form->TabSheetGPS);
    (void)QTest::qWaitFor([&] { return form->WebBrowser1 != nullptr; }, 10000);
    return form;
}

QVariant evaluate(const TForm1& form, const QString& script) {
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
    const int covering = int(std::ceil(view.width() / 256.0) * std::ceil(view.height() / 256.0));
    Tiles tiles;
    (void)QTest::qWaitFor([&] {
        const QVariantList counts = evaluate(form, QStringLiteral(R"((() => {
            const all = [...document.querySelectorAll("img.leaflet-tile")];
            return [all.length,
                    all.filter((t) => t.classList.contains("leaflet-tile-loaded")).length,
                    all.filter((t) => t.style.visibility === "hidden").length];
        })())")).toList();
        if (counts.size() != 3)
            return false;
        tiles = {counts[1].toInt(), counts[2].toInt()};
        return counts[0].toInt() >= covering && tiles.loaded + tiles.failed == counts[0].toInt();
    }, 20000);
    return tiles;
}

// How often `text` is found among what the page shows.
int shown(const TForm1& form, const QString& text) {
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
        const double value = d->text().toDouble() + m->text().toDouble() / 60 +
                             s->text().toDouble() / 3600;
        return hemisphere->currentIndex() == 0 ? value : -value;
    };
    const double lat = angle(form.ComboBoxLatitude, form.EditLat1, form.EditLat2, form.EditLat3);
    const double lon = angle(form.ComboBoxLongitude, form.EditLon1, form.EditLon2, form.EditLon3);
    if (std::abs(lat - expected.first) < tolerance && std::abs(lon - expected.second) < tolerance)
        return {};
    return QStringLiteral("%1 %2, expected %3 %4")
        .arg(lat, 0, 'f', 7).arg(lon, 0, 'f', 7)
        .arg(expected.first, 0, 'f', 7).arg(expected.second, 0, 'f', 7);
}

// 場所を表示, then the map at rest at the fields' place.
bool showFieldsPlace(TForm1& form) {
    QTest::mouseClick(form.ButtonFindPlace, Qt::LeftButton);
    const QString sent = form.LabelURL->text();
    const QString lat = sent.section(QStringLiteral("mlat="), 1).section(u'&', 0, 0);
    return QTest::qWaitFor(
        [&] {
            const QString fragment = form.WebBrowser1->url().fragment();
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
    QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    script.open(QIODevice::ReadOnly);
    return script.readAll();
}

struct CacheContents {
    int tiles = 0;          // of those the server was asked for
    qint64 largestFile = 0; // of any file in the cache's folder
};

CacheContents cacheOf(const ConfigHome& home, const TileServer& server) {
    const QString folder = home.cacheFolder() + QStringLiteral("/NORVANE/geodot");
    CacheContents contents;
    QNetworkDiskCache cache;
    cache.setCacheDirectory(folder);
    for (const TileServer::Request& request : server.requests)
        if (cache.metaData(QUrl(server.address() + QString::fromLatin1(request.path))).isValid())
            ++contents.tiles;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        contents.largestFile = std::max(contents.largestFile, it.nextFileInfo().size());
    return contents;
}

// Web Mercator as tile servers cut it: the world is 256 · 2^zoom pixels wide.
struct Mercator {
    double world;
    explicit Mercator(int zoom) : world(256.0 * std::pow(2.0, zoom)) {}
    QPointF pixel(double lat, double lon) const {
        const double phi = lat * M_PI / 180;
        return {(lon + 180) / 360 * world,
                (1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / M_PI) / 2 * world};
    }
    std::pair<double, double> position(QPointF p) const {
        return {std::atan(std::sinh(M_PI * (1 - 2 * p.y() / world))) * 180 / M_PI,
                p.x() / world * 360 - 180};
    }
};

} // namespace

class MapTest : public QObject {
    Q_OBJECT

private slots:
    void tileAddressesAreMadeFromTheTemplate_data() {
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
            auto form = mapWindow(server);
            form->FileOpen(photo); // a photo with a position: the map shows it
            form->PageControl1->setCurrentWidget(form->TabSheetGPS);
            QVERIFY(form->LabelURL->text().startsWith(QStringLiteral("geodot://map/#mlat=50.2996")));
            const Tiles tiles = settledTiles(*form);
            QVERIFY(tiles.loaded > 0);
            QCOMPARE(tiles.failed, 0);
            firstStart = server.requests.size();
            QVERIFY(firstStart >= tiles.loaded);
        }
        for (const TileServer::Request& request : server.requests) {
            QVERIFY2(request.path.startsWith("/15/"), request.path);
            QVERIFY2(request.headers.value("user-agent").startsWith("geodot/0.2.3a (+"),
                     request.headers.value("user-agent"));
            QVERIFY(!request.headers.value("referer").isEmpty());
        }
        QVERIFY2(server.mostConnectionsAtOnce <= 2, qPrintable(QString::number(server.mostConnectionsAtOnce)));
        QVERIFY(!QDir(home.cacheFolder() + QStringLiteral("/NORVANE/geodot"))
                     .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                     .isEmpty());

        // The next start takes them from the disk cache.
        auto form = mapWindow(server);
        form->FileOpen(photo);
        form->PageControl1->setCurrentWidget(form->TabSheetGPS);
        QVERIFY(settledTiles(*form).loaded > 0);
        QVERIFY2(server.requests.size() - firstStart <= firstStart / 2,
                 qPrintable(QStringLiteral("%1 then %2").arg(firstStart).arg(server.requests.size() - firstStart)));
    }

    void thePlaceShownIsPickedUpAsItWasAndAfterMovingTheMap() {
        ConfigHome home;
        TileServer server;
        auto form = mapWindow(server);
        setFields(*form, 1, {"33", "51", "24.5"}, 0, {"151", "12", "55"});
        QVERIFY(showFieldsPlace(*form));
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
        QVERIFY(QTest::qWaitFor(
            [&] { return form->WebBrowser1->url().fragment().startsWith("map=14/-33.8568"); }, 10000));
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(200, 150)); // the map has the keys
        QTest::keyClick(surface, Qt::Key_Right); // 80 pixels east
        QVERIFY(QTest::qWaitFor(
            [&] { return !form->WebBrowser1->url().fragment().endsWith("/151.215277777778"); }, 10000));
        QTest::mouseClick(form->ButtonGetPos, Qt::LeftButton);
        QCOMPARE(int(ExifDetails::ZoomRatio), 14);
        const Mercator mercator(14);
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
        settledTiles(*form);
        setFields(*form, 0, {"1", "2", "3"}, 0, {"4", "5", "6"});

        // 120 pixels right of and 80 below the centre of the map.
        const Mercator mercator(15);
        const QPointF centre = mercator.pixel(-(33 + 51 / 60.0 + 24.5 / 3600), -(70 + 40 / 60.0));
        const auto clicked = mercator.position(centre + QPointF(120, 80));
        QWidget* surface = form->WebBrowser1->focusProxy();
        const QPoint middle(form->WebBrowser1->width() / 2, form->WebBrowser1->height() / 2);
        QTest::mouseClick(surface, Qt::LeftButton, {}, middle + QPoint(120, 80));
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
        QVERIFY(!form->LabelNoPosition->isHidden());
        QCOMPARE(form->LabelNoPosition->text(), kNoPositionNotice);
        QVERIFY(showFieldsPlace(*form));
        settledTiles(*form);
        const QString note = QStringLiteral(
            "(() => { const n = document.querySelector('.leaflet-tooltip.note');"
            " return n ? n.textContent : ''; })()");
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(*form, note).toString(), kNoPositionNotice, 5000);
        QVERIFY(!form->windowTitle().endsWith('*'));

        QWidget* surface = form->WebBrowser1->focusProxy();
        const QPoint middle(form->WebBrowser1->width() / 2, form->WebBrowser1->height() / 2);
        const QString before = form->EditLat3->text();
        QTest::mouseClick(surface, Qt::LeftButton, {}, middle + QPoint(120, 80));
        QTRY_VERIFY_WITH_TIMEOUT(form->EditLat3->text() != before, 10000);
        QVERIFY(form->LabelNoPosition->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(*form, note).toString(), QString(), 5000);
        QVERIFY(form->windowTitle().endsWith('*'));
        const Boxes boxes = answering("保存", [&] { form->SB_FR->click(); });
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains("まだ「更新」で適用されていません"), qPrintable(boxes.texts[0]));
        // Applied and saved: the photo opened again holds the clicked place, and has a position.
        QVERIFY(Exif::GpsPositionOfTables().has_value());
        QVERIFY(form->EditLat3->text() != before);
        QVERIFY(form->LabelNoPosition->isHidden());
        QVERIFY(!form->windowTitle().endsWith('*'));
    }

    void theCreditIsShownAndFollowsTheTileServer() {
        ConfigHome home;
        TileServer server, other;
        auto form = mapWindow(server);
        QVERIFY(showFieldsPlace(*form));
        settledTiles(*form);
        QCOMPARE(shown(*form, QStringLiteral("© OpenStreetMap contributors")), 1);

        // Another server from the configuration dialog: used at the next map display, with its
        // credit (shown as text, not as markup).
        form->TileURL = other.tileTemplate();
        form->TileAttribution = QStringLiteral("地図 <b>テスト</b>");
        form->EditLat1->setText("10");
        QVERIFY(showFieldsPlace(*form));
        QVERIFY(settledTiles(*form).loaded > 0);
        QVERIFY(!other.requests.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(shown(*form, QStringLiteral("地図 <b>テスト</b>")), 1, 5000);
        QCOMPARE(shown(*form, QStringLiteral("OpenStreetMap")), 0);
    }

    void theDirectionShowsAsAConeFromTheMarker() {
        ConfigHome home;
        TileServer server;
        auto form = mapWindow(server);
        QVERIFY(showFieldsPlace(*form));
        const QString cone = QStringLiteral(
            "(() => { const c = document.querySelector('.direction svg');"
            " return c ? c.style.transform : 'none'; })()");
        QCOMPARE(evaluate(*form, cone).toString(), QStringLiteral("none"));
        form->CB_Compass->setChecked(true);
        form->ImageCompassMouseUp(Qt::LeftButton, {}, 100, 32); // 45°
        QTRY_COMPARE(evaluate(*form, cone).toString(), QStringLiteral("rotate(45deg)"));
        form->CB_Compass->setChecked(false);
        QTRY_COMPARE(evaluate(*form, cone).toString(), QStringLiteral("none"));
    }

    void aLoadedLogIsDrawnAndBroughtIntoViewAndStaysAfterAReload() {
        ConfigHome home;
        TileServer server;
        QTemporaryDir dir;
        const QString gpx = dir.filePath(QStringLiteral("walk.gpx"));
        std::ofstream(gpx.toStdString(), std::ios::binary) << testsupport::gpxOf(testsupport::walk());
        auto form = mapWindow(server);
        QVERIFY(showFieldsPlace(*form)); // at the default location, far from the walk
        const QString line = QStringLiteral(
            "(() => { const p = document.querySelector('.leaflet-overlay-pane path');"
            " return p ? p.getAttribute('d').length : 0; })()");
        QCOMPARE(evaluate(*form, line).toInt(), 0);

        QCOMPARE(logTools(form)->loadLogs({gpx}), QString());
        QTRY_VERIFY(evaluate(*form, line).toInt() > 0);
        // No photo is open, so the view takes in the whole walk: 35.000–35.006° N,
        // 139.000–139.009° E.
        QString view;
        QVERIFY2(QTest::qWaitFor(
            [&] {
                view = form->WebBrowser1->url().fragment();
                const QStringList parts = view.mid(4).split(u'/');
                return view.startsWith(QStringLiteral("map=")) && parts.size() == 3 &&
                       parts[0].toInt() >= 15 && std::abs(parts[1].toDouble() - 35.003) < 0.002 &&
                       std::abs(parts[2].toDouble() - 139.0045) < 0.003;
            },
            10000),
            qPrintable(view));

        // A new document (which lacks the mark set on the old one) draws the track again.
        evaluate(*form, QStringLiteral("window.oldDocument = true"));
        form->WebBrowser1->reload();
        QTRY_VERIFY(evaluate(*form, QStringLiteral("window.oldDocument === undefined && "
                                                   "document.querySelector('.leaflet-overlay-pane path') !== null"))
                        .toBool());
    }

    void withoutTheServerCachedTilesShowAndTheRestIsGreyWithANotice() {
        ConfigHome home;
        TileServer server;
        const QString notice = QStringLiteral("地図の一部を取得できません");
        {
            auto form = mapWindow(server);
            QVERIFY(showFieldsPlace(*form));
            QCOMPARE(settledTiles(*form).failed, 0);
            QCOMPARE(shown(*form, notice), 0);
        }
        server.stop();
        auto form = mapWindow(server);
        QVERIFY(showFieldsPlace(*form));
        const Tiles cached = settledTiles(*form);
        QVERIFY(cached.loaded > 0);
        QCOMPARE(cached.failed, 0);

        // Far from the default location the windows started at.
        setFields(*form, 0, {"43", "3", "43"}, 0, {"141", "21", "15"});
        QVERIFY(showFieldsPlace(*form));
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
        QTRY_VERIFY_WITH_TIMEOUT(form->PMGPS->isVisible(), 10000);
        form->PMGPS->hide();
        // and not the browser's
        QVERIFY(!form->WebBrowser1->findChild<QMenu*>());
    }

    void theDialogOffersTheKnownMapsAndKeepsTheTileSettings() {
        ConfigHome home;
        {
            auto form = newWindow();
            QCOMPARE(form->OSM, QStringLiteral("geodot://map/#mlat=%1&mlon=%2&zoom=%3"));
            QCOMPARE(form->TileURL, QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png"));
            TFormConfig& d = *FormConfig;
            d.show();
            QStringList offered;
            for (int i = 0; i < d.EditOSMURL->count(); ++i)
                offered << d.EditOSMURL->itemText(i);
            QCOMPARE(offered, (QStringList{"geodot://map/#mlat=%1&mlon=%2&zoom=%3",
                                           "https://www.openstreetmap.org/?mlat=%1&mlon=%2&zoom=%3"}));
            QCOMPARE(d.EditTileAttribution->text(), QStringLiteral("© OpenStreetMap contributors"));
            // An address without its three places is refused, and the dialog stays.
            d.EditTileURL->setText("http://127.0.0.1:8080/{z}/{x}.png");
            const QString refusal = answerMessageBox([&] { d.ButtonUpdateClick(); });
            QVERIFY2(refusal.startsWith("地図画像のURLに {y} がありません。"), qPrintable(refusal));
            QVERIFY(d.isVisible());
            QCOMPARE(form->TileURL, QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png"));
            d.EditTileURL->setText("http://127.0.0.1:8080/{z}/{x}/{y}.png");
            d.EditTileAttribution->setText("地図データ");
            d.EditOSMURL->lineEdit()->clear();
            QTest::keyClicks(d.EditOSMURL->lineEdit(), "http://localhost/?a=%1&b=%2&c=%3");
            QTest::keyClick(d.EditOSMURL->lineEdit(), Qt::Key_Return);
            QTRY_VERIFY(!d.isVisible());
            QCOMPARE(d.EditOSMURL->count(), 2); // typed text is no new item
            QCOMPARE(form->OSM, QStringLiteral("http://localhost/?a=%1&b=%2&c=%3"));
        }
        auto form = newWindow();
        QCOMPARE(form->OSM, QStringLiteral("http://localhost/?a=%1&b=%2&c=%3"));
        QCOMPARE(form->TileURL, QStringLiteral("http://127.0.0.1:8080/{z}/{x}/{y}.png"));
        QCOMPARE(form->TileAttribution, QStringLiteral("地図データ"));
    }

    void onlyTheBuiltInPageReachesTheProgram() {
        ConfigHome home;
        TileServer server;
        server.serve("/qwebchannel.js", "text/javascript", webChannelScript());
        server.serve("/picking.html", "text/html;charset=utf-8", kPickingPage);
        auto form = mapWindow(server);
        setFields(*form, 0, {"1", "2", "3"}, 0, {"4", "5", "6"});
        const QStringList typed{"1", "2", "3", "4", "5", "6"};

        // A web map finds no channel to the program, however long it tries.
        form->OSM = server.address() + QStringLiteral("/picking.html?mlat=%1&mlon=%2&zoom=%3");
        QVERIFY(showPlaceLoaded(*form));
        QTest::qWait(1500);
        QCOMPARE(evaluate(*form, QStringLiteral("window.outcome")).toString(),
                 QStringLiteral("no channel"));
        QCOMPARE(latitudeAndLongitude(*form), typed);
        // Nor does the program take a place while such a page is shown, should one arrive.
        auto* bridge = form->findChild<MapBridge*>();
        QVERIFY(bridge);
        bridge->pick(12.5, 34.25);
        QCOMPARE(latitudeAndLongitude(*form), typed);

        // The built-in page does reach it.
        form->OSM = QString::fromLatin1(kDefaultMapTemplate);
        QVERIFY(showFieldsPlace(*form));
        bridge->pick(12.5, 34.25);
        QCOMPARE(form->EditLat1->text() + "/" + form->EditLat2->text(), QStringLiteral("12/30"));
    }

    void aPageStaysWithinTheSiteTheProgramSentItTo_data() {
        QTest::addColumn<bool>("fromBuiltIn");
        QTest::addColumn<bool>("toOtherHost");
        QTest::addColumn<bool>("followed");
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
        QTest::qWait(1500);
        QCOMPARE(form->WebBrowser1->url(), start);
        QCOMPARE(asked(), 0);
    }

    void anAddressOfAnotherSchemeIsRefusedAndAStoredOneShowsTheBuiltInPage_data() {
        QTest::addColumn<QString>("address");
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
        const QString refusal = answerMessageBox([&] { d.ButtonUpdateClick(); });
        QVERIFY2(refusal.startsWith(QStringLiteral("地図のURLは http://、https://、geodot://")),
                 qPrintable(refusal));
        QVERIFY(d.isVisible());
        QCOMPARE(form->OSM, QString::fromLatin1(kDefaultMapTemplate));
        d.reject();

        // As a settings file may hold it: left as it is, and the built-in page shown instead.
        form->OSM = address;
        setFields(*form, 0, {"35", "40", "53.1"}, 0, {"139", "45", "57.2"});
        QVERIFY(showFieldsPlace(*form));
        QVERIFY2(form->LabelURL->text().startsWith(QStringLiteral("geodot://map/#mlat=35.68")),
                 qPrintable(form->LabelURL->text()));
        QCOMPARE(form->OSM, address);
        QCOMPARE(form->EditLat1->text(), QStringLiteral("35"));
    }

    void theMapAddressKeepsItsPercentEscapes_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("address");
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
        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext& context, const QString& message) {
                if (context.category && QByteArray(context.category) == "js")
                    logged << message;
            });
        const auto say = [&](TForm1& form, const QString& text) {
            evaluate(form, QStringLiteral("console.error(\"%1\")").arg(text));
            QTest::qWait(300);
        };
        {
            auto form = mapWindow(server);
            QVERIFY(showFieldsPlace(*form));
            say(*form, QStringLiteral("built-in \\x1b[2J\\x07end"));
            form->OSM = server.address() + QStringLiteral("/start.html?mlat=%1&mlon=%2&zoom=%3");
            QVERIFY(showPlaceLoaded(*form));
            say(*form, QStringLiteral("web \\x1b[2J"));
        }
        qInstallMessageHandler(previous);
        QCOMPARE(logged, QStringList{QStringLiteral("built-in \\x1b[2J\\x07end")});
    }

    void tilesOtherThanPicturesAreRefusedAndNotKept_data() {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("shown");
        const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" "
                               "height=\"256\"><script>alert(1)</script>"
                               "<rect width=\"256\" height=\"256\"/></svg>";
        QTest::newRow("SVG") << QByteArray("image/svg+xml") << svg << false;
        QTest::newRow("SVG said to be PNG") << QByteArray("image/png") << svg << false;
        QTest::newRow("a web page") << QByteArray("text/html")
                                    << QByteArray("<!DOCTYPE html><script>alert(1)</script>")
                                    << false;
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
        const int kept = cacheOf(home, server).tiles;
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
        QVERIFY2(cache.largestFile <= 4 * 1024 * 1024, qPrintable(QString::number(cache.largestFile)));
    }

    void redirectsStayOnTheHostAndAreFew_data() {
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<bool>("shown");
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
        QVERIFY(elsewhere.requests.isEmpty());
        // Three redirects at most after a tile's first request: in the loop, ?3 is the last hop
        // asked for.
        for (const TileServer::Request& request : server.requests)
            QVERIFY2(request.path.split('?').value(1).toInt() <= 3, request.path);
        if (redirect == QLatin1String("loop"))
            QVERIFY(std::any_of(server.requests.cbegin(), server.requests.cend(),
                                [](const auto& r) { return r.path.endsWith("?3"); }));
    }

    void aTricklingServerHoldsNoTileLongerThanTheTimeLimit() {
        ConfigHome home;
        TileServer server;
        server.answerWith(TileServer::Tiles::Trickling);
        auto form = mapWindow(server);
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
        QVERIFY2(clock.elapsed() < (tiles.failed + 5) * 1000,
                 qPrintable(QStringLiteral("%1 ms for %2 tiles").arg(clock.elapsed()).arg(tiles.failed)));
    }
};

QObject* newMapTest() {
    return new MapTest;
}

#include "MapTest.moc"
