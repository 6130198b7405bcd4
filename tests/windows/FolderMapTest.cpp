// The folder map: a folder's photos as thumbnails and markers, several placed at once, changes
// pending until one group save, undone before saving with Ctrl+Z and after it with 元に戻す; the
// place names the save asks of stand-in map services on 127.0.0.1.

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>

#include <cmath>

#include "FolderMapHost.h"
#include "FolderMapView.h"
#include "FolderMapWindow.h"
#include "support/JpegBuilder.h"
#include "support/StandInServer.h"
#include "MapPage.h"
#include "PhotoSummary.h"
#include "TileServer.h"
#include "WindowTest.h"

using namespace windowtest;
using namespace testsupport;

namespace {

// A picture as JPEG bytes, `width` × `height`, left half red and right half blue, so its
// orientation shows.
QByteArray jpegPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

struct PhotoSpec {
    int orientation = 1;
    bool thumbnail = true;
    std::optional<LatLon> position;
};

// A decodable photo of 320 × 160 with an EXIF block: its orientation, a 64 × 32 thumbnail
// when asked for, and a position.
QByteArray photo(const PhotoSpec& spec) {
    const QByteArray picture = jpegPicture(320, 160);
    const QByteArray thumb = jpegPicture(64, 32);
    TiffBuilder t;
    const int ifd0 = t.addIfd();
    t.entry(ifd0, 0x0112, 3, 1, t.u16(std::uint16_t(spec.orientation)));
    if (spec.position) {
        const int gps = t.addIfd();
        t.pointer(ifd0, 0x8825, gps);
        auto dms = [&](double degrees) {
            const double a = std::abs(degrees);
            const auto micro = std::uint32_t(std::llround(a * 1e6));
            return t.rational(micro, 1000000) + t.rational(0, 1) + t.rational(0, 1);
        };
        t.entry(gps, 0x01, 2, 2, text(spec.position->lat < 0 ? "S" : "N") + Bytes{0});
        t.entry(gps, 0x02, 5, 3, dms(spec.position->lat));
        t.entry(gps, 0x03, 2, 2, text(spec.position->lon < 0 ? "W" : "E") + Bytes{0});
        t.entry(gps, 0x04, 5, 3, dms(spec.position->lon));
    }
    if (spec.thumbnail) {
        // The thumbnail follows the TIFF structure; its offset is counted from the TIFF header.
        TiffBuilder probe = t;
        const int ifd1 = probe.addIfd();
        probe.link(ifd0, ifd1);
        probe.entry(ifd1, 0x0201, 4, 1, probe.u32(0));
        probe.entry(ifd1, 0x0202, 4, 1, probe.u32(std::uint32_t(thumb.size())));
        const auto at = std::uint32_t(probe.build().size());
        const int one = t.addIfd();
        t.link(ifd0, one);
        t.entry(one, 0x0201, 4, 1, t.u32(at));
        t.entry(one, 0x0202, 4, 1, t.u32(std::uint32_t(thumb.size())));
    }
    Bytes tiff = t.build();
    if (spec.thumbnail)
        tiff.insert(tiff.end(), thumb.begin(), thumb.end());
    const Bytes head = soi() + exifApp1(tiff);
    // The picture's own segments after its start marker.
    return QByteArray(reinterpret_cast<const char*>(head.data()), qsizetype(head.size())) +
           picture.mid(2);
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<LatLon> positionIn(const QString& path) {
    const Exif::PhotoSummary s = Exif::ReadPhotoSummary(path.toStdString());
    if (!s.latitude)
        return std::nullopt;
    return LatLon{*s.latitude, *s.longitude};
}

bool near(std::optional<LatLon> a, LatLon b) {
    return a && std::abs(a->lat - b.lat) < 1e-6 && std::abs(a->lon - b.lon) < 1e-6;
}

// The main window as far as the folder map needs it, for tests of the map alone.
class StandInHost : public FolderMapHost {
public:
    QString photoPath() const override { return {}; }
    bool openPhoto(const QString& path) override {
        opened << path;
        return true;
    }
    bool releaseEngine() override { return true; }
    void restoreEngine() override {}
    QList<Place> rememberedPlaces() const override { return places; }
    QJsonArray track() const override { return {}; }
    QWebEngineProfile* mapProfile() override { return form->MapProfile(); }
    // Names are not filled: the tests of names go through the main window's own host.
    const ServiceSettings& serviceSettings() const override { return services; }
    std::optional<Places::PlaceName> placeNameAt(double, double, const std::function<bool()>&,
                                                 std::string&) override {
        return std::nullopt;
    }

    std::unique_ptr<TForm1> form = newWindow();
    ServiceSettings services;
    QList<Place> places;
    QStringList opened;
};

const LatLon kTokyo{35.681236, 139.767125}, kOsaka{34.702485, 135.495951};

// A folder of photos made from specs, by name, and the folder map showing it.
struct Shown {
    explicit Shown(const QList<std::pair<QString, PhotoSpec>>& photos) {
        for (const auto& [name, spec] : photos)
            write(dir.filePath(name), photo(spec));
        window = std::make_unique<FolderMapWindow>(host);
        window->show();
        window->OpenFolder(dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(window->mapReady(), 20000);
        QTRY_VERIFY(window->LabelStatus->text().indexOf(QStringLiteral("読み込み中")) < 0);
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    QString mark(int row) const {
        return window->Photos->data(window->Photos->index(row), FolderPhotos::MarkRole).toString();
    }
    std::optional<LatLon> pending(int row) const { return window->Photos->at(row).pending; }
    // What the page draws: [id, lat, lon, selected] for each marker.
    QVariantList markers() const {
        QVariant result;
        bool done = false;
        window->WebFolderMap->page()->runJavaScript(QStringLiteral("geodotFolder.markers()"),
                                                    [&](const QVariant& v) {
                                                        result = v;
                                                        done = true;
                                                    });
        for (int waited = 0; !done && waited < 5000; waited += 10)
            QTest::qWait(10);
        return result.toList();
    }
    MapBridge* bridge() const {
        return static_cast<MapWebPage*>(window->WebFolderMap->page())->bridge();
    }

    ConfigHome home;
    QTemporaryDir dir;
    StandInHost host;
    std::unique_ptr<FolderMapWindow> window;
};

PhotoSpec placedAt(LatLon at) {
    PhotoSpec spec;
    spec.position = at;
    return spec;
}

constexpr char kMarunouchi[] = R"({"results":{"muniCd":"13101","lv01Nm":"丸の内一丁目"}})";
constexpr char kNoNominatimName[] = R"({"error":"Unable to geocode"})";
// About 20 m from kTokyo: the same place for the services.
const LatLon kBesideTokyo{35.681416, 139.767125};

// The place name and the XMP state and city another reader finds in a photo, in one line.
QString peerPlace(const QString& path) {
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"), {"-s3", "-GPSAreaInformation", "-XMP-photoshop:State",
                                                "-XMP-photoshop:City", path});
    exiftool.waitForFinished(30000);
    return QString::fromUtf8(exiftool.readAllStandardOutput()).simplified();
}

// The main window with its map services at `server` (or refused when null), and its folder map
// showing the photos written into `dir`, through the host the program itself gives it.
struct ShownByMainWindow {
    ShownByMainWindow(const QTemporaryDir& dir, const QStringList& names,
                      const testsupport::StandInServer* server) {
        for (const QString& name : names)
            write(dir.filePath(name), photo({}));
        const std::string at = server ? server->address()
                                      : "http://127.0.0.1:" +
                                            std::to_string(testsupport::StandInServer::refusedPort());
        form->PlaceServiceSettings.addresses.reverseGeocoder = at + "/reverse-geocoder";
        form->PlaceServiceSettings.addresses.nominatim = at + "/nominatim";
        form->findChild<QAction*>(QStringLiteral("MM_FM"))->trigger();
        window = form->findChild<FolderMapWindow*>();
        window->OpenFolder(dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(window->mapReady(), 20000);
        QTRY_VERIFY(window->LabelStatus->text().indexOf(QStringLiteral("読み込み中")) < 0);
    }
    // The photos of `rows` take the position, as a click on the map gives it.
    void place(const QList<int>& rows, LatLon at) const {
        window->selectRows(rows);
        emit static_cast<MapWebPage*>(window->WebFolderMap->page())->bridge()->picked(at.lat, at.lon);
    }

    std::unique_ptr<TForm1> form = newWindow();
    FolderMapWindow* window = nullptr;
};

} // namespace

class FolderMapTest : public QObject {
    Q_OBJECT

private slots:
    void thumbnailsComeFromTheExifBlockOrAnEighthOfThePictureAndStandUpright() {
        QTemporaryDir dir;
        struct Case {
            const char* name;
            PhotoSpec spec;
            QSize expected;
        };
        const Case cases[] = {
            {"thumb.jpg", {1, true, {}}, {64, 32}},
            // Turned by a quarter: the thumbnail stands.
            {"thumb-rotated.jpg", {6, true, {}}, {32, 64}},
            // No thumbnail: the picture at 1/8.
            {"picture.jpg", {1, false, {}}, {40, 20}},
            {"picture-rotated.jpg", {8, false, {}}, {20, 40}},
        };
        for (const Case& c : cases) {
            const QString path = dir.filePath(QString::fromLatin1(c.name));
            write(path, photo(c.spec));
            const PhotoRead read = ReadPhoto(path, 0);
            QCOMPARE(read.thumbnail.size(), c.expected);
            // The red half: left as stored; after a turn of 90° clockwise, at the top.
            const QPoint red = c.spec.orientation == 6   ? QPoint(c.expected.width() / 2, 2)
                               : c.spec.orientation == 8 ? QPoint(c.expected.width() / 2,
                                                                  c.expected.height() - 3)
                                                         : QPoint(2, c.expected.height() / 2);
            QVERIFY2(qRed(read.thumbnail.pixel(red)) > 200 && qBlue(read.thumbnail.pixel(red)) < 80,
                     c.name);
        }
        // A file that is no JPEG is listed without a picture or a position.
        write(dir.filePath(QStringLiteral("broken.jpg")), QByteArray("not a photo"));
        const PhotoRead broken = ReadPhoto(dir.filePath(QStringLiteral("broken.jpg")), 3);
        QVERIFY(broken.thumbnail.isNull());
        QVERIFY(!broken.position);
    }

    void theListHoldsEveryPhotoInNaturalOrderMarkedByItsPosition() {
        Shown s({{QStringLiteral("img10.jpg"), placedAt(kTokyo)},
                 {QStringLiteral("img2.jpg"), {}},
                 {QStringLiteral("IMG1.JPG"), placedAt(kOsaka)}});
        write(s.path(QStringLiteral("notes.txt")), "not a photo");
        QStringList names;
        for (const FolderPhoto& p : s.window->Photos->photos())
            names << p.name;
        QCOMPARE(names, (QStringList{"IMG1.JPG", "img2.jpg", "img10.jpg"}));
        QCOMPARE(s.mark(0), QStringLiteral("placed"));
        QCOMPARE(s.mark(1), QStringLiteral("none"));
        QCOMPARE(s.mark(2), QStringLiteral("placed"));
        QVERIFY(near(s.window->Photos->at(2).saved, kTokyo));
        QVERIFY(!s.window->Photos->at(0).thumbnail.isNull());
        // A marker for each photo with a position, none for the other.
        QTRY_COMPARE(s.markers().size(), 2);
        QVERIFY(s.window->LabelStatus->text().contains(QStringLiteral("位置あり 2、位置なし 1")));

        // Double-clicking a thumbnail opens its photo in the main window.
        const QRect item = s.window->ListPhotos->visualRect(s.window->Photos->index(1));
        QTest::mouseClick(s.window->ListPhotos->viewport(), Qt::LeftButton, {}, item.center());
        QTest::mouseDClick(s.window->ListPhotos->viewport(), Qt::LeftButton, {}, item.center());
        QCOMPARE(s.host.opened, QStringList{s.path(QStringLiteral("img2.jpg"))});
    }

    void selectedPhotosArePlacedByAClickAPasteAPlaceAndADrop() {
        Shown s({{QStringLiteral("a.jpg"), {}},
                 {QStringLiteral("b.jpg"), {}},
                 {QStringLiteral("c.jpg"), placedAt(kOsaka)},
                 {QStringLiteral("d.jpg"), {}}});
        // Nothing selected: nothing changes.
        emit s.bridge()->picked(kTokyo.lat, kTokyo.lon);
        QCOMPARE(s.window->Photos->pendingCount(), 0);

        // A click on the map: every selected photo.
        s.window->selectRows({0, 1});
        emit s.bridge()->picked(kTokyo.lat, kTokyo.lon);
        QCOMPARE(s.pending(0), std::optional<LatLon>(kTokyo));
        QCOMPARE(s.pending(1), std::optional<LatLon>(kTokyo));
        QVERIFY(!s.pending(2) && !s.pending(3));
        QCOMPARE(s.mark(0), QStringLiteral("changed"));
        // The photos being placed are small pins, the others thumbnails.
        QTRY_VERIFY(s.markers().size() == 3);
        for (const QVariant& m : s.markers()) {
            const QVariantList marker = m.toList();
            QCOMPARE(marker[3].toBool(), marker[0].toInt() < 2);
        }

        // A pasted position (Ctrl+Shift+V), in any form people copy.
        s.window->selectRows({3});
        QGuiApplication::clipboard()->setText(QStringLiteral("34°42'8.9\"N 135°29'45.4\"E"));
        s.window->ActionPaste->trigger();
        QVERIFY(s.pending(3));
        QVERIFY(std::abs(s.pending(3)->lat - 34.702472) < 1e-5);
        // A text that is no position says so and changes nothing.
        QGuiApplication::clipboard()->setText(QStringLiteral("夕食の写真"));
        const QString said = answerMessageBox([&] { s.window->ActionPaste->trigger(); });
        QVERIFY(said.contains(QStringLiteral("位置がありません")));
        QVERIFY(std::abs(s.pending(3)->lat - 34.702472) < 1e-5);

        // A remembered place.
        s.host.places = {{QStringLiteral("大阪城"), 34.687315, 135.526201}};
        s.window->selectRows({0, 3});
        QMenu* places = s.window->ButtonPlaces->menu();
        emit places->aboutToShow();
        places->actions().constFirst()->trigger();
        QCOMPARE(s.pending(0), std::optional<LatLon>(LatLon{34.687315, 135.526201}));
        QCOMPARE(s.pending(3), std::optional<LatLon>(LatLon{34.687315, 135.526201}));
        QCOMPARE(s.pending(1), std::optional<LatLon>(kTokyo));

        // Thumbnails dropped on the map: placed where they fall.
        auto* drop = s.window->Photos->mimeData({s.window->Photos->index(2)});
        const QPoint at = s.window->WebFolderMap->rect().center();
        // The drag enters first: the application hands the drop only to the widget that took
        // the drag.
        QDragEnterEvent enter(at, Qt::CopyAction, drop, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s.window->WebFolderMap, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent event(at, Qt::CopyAction, drop, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s.window->WebFolderMap, &event);
        QTRY_VERIFY(s.pending(2).has_value());
        QVERIFY(s.window->selectedRows() == QList<int>{2});
        delete drop;

        // A marker dragged moves its photo alone.
        emit s.bridge()->photoMoved(1, 43.0621, 141.3544);
        QCOMPARE(s.pending(1), std::optional<LatLon>(LatLon{43.0621, 141.3544}));
        QCOMPARE(s.pending(0), std::optional<LatLon>(LatLon{34.687315, 135.526201}));
        // A marker clicked selects its photo; with Ctrl it is added.
        emit s.bridge()->photoChosen(0, false);
        QCOMPARE(s.window->selectedRows(), QList<int>{0});
        emit s.bridge()->photoChosen(3, true);
        QCOMPARE(s.window->selectedRows(), (QList<int>{0, 3}));
        // Nothing was written.
        QVERIFY(!positionIn(s.path(QStringLiteral("a.jpg"))));
    }

    void undoAndRedoTakeBackEachChangeBeforeSaving() {
        Shown s({{QStringLiteral("a.jpg"), {}}, {QStringLiteral("b.jpg"), placedAt(kOsaka)}});
        s.window->selectRows({0, 1});
        emit s.bridge()->picked(kTokyo.lat, kTokyo.lon);
        emit s.bridge()->photoMoved(1, 43.0, 141.0);
        s.window->activateWindow();
        QTest::keyClick(s.window.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(s.pending(1), std::optional<LatLon>(kTokyo));
        QTest::keyClick(s.window.get(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(!s.pending(0) && !s.pending(1));
        QCOMPARE(s.mark(1), QStringLiteral("placed"));
        QVERIFY(!s.window->ButtonSave->isEnabled());
        QTest::keyClick(s.window.get(), Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(s.pending(0), std::optional<LatLon>(kTokyo));
        QCOMPARE(s.pending(1), std::optional<LatLon>(kTokyo));
        QVERIFY(s.window->ButtonSave->isEnabled());
    }

    void leavingPendingChangesAsks() {
        Shown s({{QStringLiteral("a.jpg"), {}}});
        QTemporaryDir other;
        s.window->selectRows({0});
        emit s.bridge()->picked(kTokyo.lat, kTokyo.lon);
        // キャンセル stays with the changes.
        Boxes boxes = answering(QStringLiteral("キャンセル"), [&] { QVERIFY(!s.window->OpenFolder(other.path())); });
        QStringList buttons = boxes.questionButtons;
        buttons.sort();
        QStringList expected{"保存", "保存しない", "キャンセル"};
        expected.sort();
        QCOMPARE(buttons, expected);
        QVERIFY(s.pending(0));
        answering(QStringLiteral("キャンセル"), [&] { QVERIFY(!s.window->close()); });
        QVERIFY(s.pending(0));
        // 保存しない lets them go; the photo is as it was.
        const QByteArray before = bytesOf(s.path(QStringLiteral("a.jpg")));
        answering(QStringLiteral("保存しない"), [&] { QVERIFY(s.window->close()); });
        QCOMPARE(s.window->Photos->pendingCount(), 0);
        QCOMPARE(bytesOf(s.path(QStringLiteral("a.jpg"))), before);
    }

    void theGroupSaveWritesEveryChangeAndCancelKeepsTheRestAsTheyWere() {
        QList<std::pair<QString, PhotoSpec>> photos;
        for (int i = 1; i <= 12; ++i)
            photos.append({QStringLiteral("p%1.jpg").arg(i), {}});
        Shown s(photos);
        QList<int> all;
        for (int i = 0; i < 12; ++i)
            all << i;
        s.window->selectRows(all);
        emit s.bridge()->picked(kTokyo.lat, kTokyo.lon);
        QList<QByteArray> before;
        for (int i = 1; i <= 12; ++i)
            before << bytesOf(s.path(QStringLiteral("p%1.jpg").arg(i)));

        // 中止 as soon as the progress shows: the photos saved so far stay saved, the others
        // keep their bytes and their pending position.
        QTimer cancel;
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            if (auto* p = s.window->findChild<QProgressDialog*>(QStringLiteral("ProgressFolderSave")))
                p->cancel();
        });
        cancel.start(1);
        QVERIFY(!s.window->saveChanges());
        cancel.stop();
        const int saved = 12 - s.window->Photos->pendingCount();
        QVERIFY2(saved > 0 && saved < 12, qPrintable(QString::number(saved)));
        for (int i = 0; i < 12; ++i) {
            const QString path = s.path(s.window->Photos->at(i).name);
            if (s.pending(i)) {
                QCOMPARE(bytesOf(path), before[i]);
                QCOMPARE(s.mark(i), QStringLiteral("changed"));
            } else {
                QVERIFY(near(positionIn(path), kTokyo));
                QCOMPARE(s.mark(i), QStringLiteral("placed"));
            }
        }
        // Undo before saving no longer reaches what was saved.
        QVERIFY(!s.window->ActionUndo->isEnabled());

        // The rest are saved with the next 保存.
        QVERIFY(s.window->saveChanges());
        QCOMPARE(s.window->Photos->pendingCount(), 0);
        for (int i = 1; i <= 12; ++i)
            QVERIFY(near(positionIn(s.path(QStringLiteral("p%1.jpg").arg(i))), kTokyo));
    }

    void undoAfterSavingRestoresEachPhotoAndLeavesOneChangedSinceAlone() {
        Shown s({{QStringLiteral("a.jpg"), {}},
                 {QStringLiteral("b.jpg"), placedAt(kOsaka)},
                 {QStringLiteral("c.jpg"), {}}});
        const QByteArray a = bytesOf(s.path(QStringLiteral("a.jpg")));
        const QByteArray b = bytesOf(s.path(QStringLiteral("b.jpg")));
        s.window->selectRows({0, 1, 2});
        emit s.bridge()->picked(kTokyo.lat, kTokyo.lon);
        QVERIFY(s.window->saveChanges());
        // Another program changes c.jpg after the save.
        QByteArray changed = bytesOf(s.path(QStringLiteral("c.jpg")));
        changed.append("trailer");
        write(s.path(QStringLiteral("c.jpg")), changed);

        const Boxes boxes = answering(QString(), [&] { s.window->undoSavedGroup(); }, /*yes*/ true);
        QCOMPARE(bytesOf(s.path(QStringLiteral("a.jpg"))), a);
        QCOMPARE(bytesOf(s.path(QStringLiteral("b.jpg"))), b);
        QCOMPARE(bytesOf(s.path(QStringLiteral("c.jpg"))), changed);
        QVERIFY(boxes.texts.size() == 2);
        QVERIFY(boxes.texts[1].contains(QStringLiteral("c.jpg")));
        QVERIFY(boxes.texts[1].contains(QStringLiteral("2枚を元に戻しました")));
        QCOMPARE(s.mark(0), QStringLiteral("none"));
        QVERIFY(near(s.window->Photos->at(1).saved, kOsaka));
        // Nothing more to undo.
        const QString none = answerMessageBox([&] { s.window->undoSavedGroup(); });
        QVERIFY(none.contains(QStringLiteral("元に戻せる保存はありません")));
    }

    void thePhotosDoNotWaitForASlowTileServer() {
        ConfigHome home;
        QTemporaryDir dir;
        write(dir.filePath(QStringLiteral("a.jpg")), photo(placedAt(kTokyo)));
        // Each tile takes ten seconds to come.
        TileServer server;
        server.answerWith(TileServer::Tiles::Trickling);
        StandInHost host;
        host.form->TileURL = server.tileTemplate();
        FolderMapWindow window(host);
        window.show();
        QElapsedTimer clock;
        clock.start();
        window.OpenFolder(dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(window.mapReady(), 30000);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    void theSaveFillsEachPhotosPlaceNameAskingOncePerPlace_data() {
        QTest::addColumn<bool>("filled");     // the setting that fills names
        QTest::addColumn<QString>("gsi");     // its answer; empty: the services refuse
        QTest::addColumn<QString>("written"); // the name and XMP state and city read back
        QTest::addColumn<int>("asked");       // requests that reached the reverse geocoder
        QTest::addColumn<QString>("status");
        QTest::newRow("two places, two requests")
            << true << kMarunouchi << "東京都千代田区丸の内一丁目 東京都 千代田区" << 2 << "";
        QTest::newRow("the setting off asks nothing") << false << kMarunouchi << "" << 0 << "";
        QTest::newRow("at sea the names stay as they were")
            << true << "{}" << "" << 2
            << "測位地点の名称を取得できなかった写真が 3 枚あります: この位置の地名は見つかりませんでした";
        QTest::newRow("the services refused, the photos saved all the same")
            << true << "" << "" << 0 << "測位地点の名称を取得できなかった写真が 3 枚あります: ";
    }
    void theSaveFillsEachPhotosPlaceNameAskingOncePerPlace() {
        QFETCH(bool, filled);
        QFETCH(QString, gsi);
        QFETCH(QString, written);
        QFETCH(int, asked);
        QFETCH(QString, status);
        ConfigHome home;
        QTemporaryDir dir;
        testsupport::StandInServer server;
        server.answer("/reverse-geocoder", testsupport::StandInServer::Reply::Ok(gsi.toStdString()));
        server.answer("/nominatim/reverse", testsupport::StandInServer::Reply::Ok(kNoNominatimName));
        const QStringList names{"a.jpg", "b.jpg", "c.jpg"};
        ShownByMainWindow s(dir, names, gsi.isEmpty() ? nullptr : &server);
        s.form->PlaceServiceSettings.autoPlaceName = filled;
        s.form->PlaceServiceSettings.xmpPlaceFields = true;
        QList<QByteArray> before;
        for (const QString& name : names)
            before << bytesOf(dir.filePath(name));
        s.place({0}, kTokyo);
        s.place({1}, kBesideTokyo);
        s.place({2}, kOsaka);

        QCOMPARE(answering(QString(), [&] { QVERIFY(s.window->saveChanges()); }).texts, QStringList());
        const LatLon expected[] = {kTokyo, kBesideTokyo, kOsaka};
        for (int i = 0; i < 3; ++i) {
            QVERIFY(near(positionIn(dir.filePath(names[i])), expected[i]));
            QCOMPARE(peerPlace(dir.filePath(names[i])), written);
        }
        std::size_t requests = 0;
        for (const auto& r : server.requests())
            requests += r.path == "/reverse-geocoder";
        QCOMPARE(requests, std::size_t(asked));
        const QString shown = s.window->LabelStatus->text();
        QVERIFY2(status.isEmpty() ? !shown.contains(QStringLiteral("測位地点の名称"))
                                  : shown.startsWith(status) && !shown.contains(u'\n'),
                 qPrintable(shown));
        if (gsi.isEmpty())
            QVERIFY2(shown.contains(QStringLiteral("接続できませんでした")), qPrintable(shown));

        // The names are part of the saved group: 元に戻す gives each photo its bytes back.
        answering(QString(), [&] { s.window->undoSavedGroup(); }, /*yes*/ true);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(bytesOf(dir.filePath(names[i])), before[i]);
    }

    void aSlowNameIsWaitedForWithTheWindowAliveAndCancelKeepsThePhotos() {
        ConfigHome home;
        QTemporaryDir dir;
        testsupport::StandInServer server;
        server.answer("/reverse-geocoder",
                      testsupport::StandInServer::Reply::Ok(kMarunouchi).slow(6000));
        ShownByMainWindow s(dir, {"a.jpg", "b.jpg"}, &server);
        s.form->PlaceServiceSettings.autoPlaceName = true;
        const QByteArray before = bytesOf(dir.filePath(QStringLiteral("a.jpg")));
        s.place({0, 1}, kTokyo);

        // The progress says what it waits for, and its 中止 ends the wait at once.
        CancelProgressWhen cancel(s.window, QStringLiteral("ProgressFolderSave"),
                                  QStringLiteral("地名を調べています"));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!s.window->saveChanges());
        cancel.stop();
        // Well before the answer, and before a progress dialog shows by itself (4 s).
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(cancel.label(), QStringLiteral("地名を調べています… a.jpg"));
        QCOMPARE(bytesOf(dir.filePath(QStringLiteral("a.jpg"))), before);
        QCOMPARE(s.window->Photos->pendingCount(), 2);
    }

    void theMainWindowOpensTheFolderMapOfItsPhoto() {
        ConfigHome home;
        QTemporaryDir dir;
        write(dir.filePath(QStringLiteral("one.jpg")), photo(placedAt(kTokyo)));
        write(dir.filePath(QStringLiteral("two.jpg")), photo({}));
        auto form = newWindow();
        form->FileOpen(dir.filePath(QStringLiteral("one.jpg")));
        auto* item = form->findChild<QAction*>(QStringLiteral("MM_FM"));
        QVERIFY(item && form->MM_F->actions().contains(item));
        QVERIFY(form->findChild<QToolButton*>(QStringLiteral("SB_FM")));
        item->trigger();
        auto* window = form->findChild<FolderMapWindow*>();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->Photos->folder(), QDir(dir.path()).absolutePath());
        QCOMPARE(window->Photos->rowCount(), 2);

        // A log loaded while the window is open is drawn on its map as well.
        QTRY_VERIFY_WITH_TIMEOUT(window->mapReady(), 15000);
        const QString log = dir.filePath(QStringLiteral("walk.gpx"));
        writeText(log, QStringLiteral(
            "<?xml version=\"1.0\"?><gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
            "<trk><trkseg><trkpt lat=\"35.68\" lon=\"139.76\"><time>2024-05-01T01:00:00Z</time></trkpt>"
            "<trkpt lat=\"35.69\" lon=\"139.77\"><time>2024-05-01T01:10:00Z</time></trkpt>"
            "</trkseg></trk></gpx>"));
        logTools(form)->loadLogs({log});
        const auto trackLines = [&] {
            QVariant result;
            window->WebFolderMap->page()->runJavaScript(
                QStringLiteral("document.querySelectorAll('#map path').length"),
                [&](const QVariant& v) { result = v; });
            QTest::qWait(50);
            return result.toInt();
        };
        QTRY_COMPARE(trackLines(), 1);
    }
};

QObject* newFolderMapTest() {
    return new FolderMapTest;
}

#include "FolderMapTest.moc"
