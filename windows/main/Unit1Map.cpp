// The map: a web page at an address built from a template, and the position taken back from
// the address of the page shown. The built-in page (geodot://map/) also takes a click as the
// position, shows the direction, offers several maps and searches for places.

#include "Unit1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QQuickWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cmath>
#include <utility>
#include <vector>

#include "Background.h"
#include "FieldValues.h"
#include "GeodotApplication.h"
#include "MapPage.h"
#include "NumberText.h"
#include "PlaceServices.h"

using namespace ExifDetails;

namespace {

// Where the tiles are kept between runs.
QString tileCacheFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/NORVANE/" GEODOT_NAME);
}

} // namespace

QString FormatStr(const QString& FMTSTR, const QStringList& ParamArray) {
    // %1, %2 and %3 are the places, each filled at its first appearance; %% is a percent sign.
    // A place followed by a hex digit is a percent-escape of the address (%2e, %20) and stays.
    const auto isHexDigit = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    QString result;
    result.reserve(FMTSTR.size());
    QList<bool> filled(ParamArray.size(), false);
    for (qsizetype i = 0; i < FMTSTR.size(); ++i) {
        const QChar c = FMTSTR[i];
        const QChar next = i + 1 < FMTSTR.size() ? FMTSTR[i + 1] : QChar();
        const QChar after = i + 2 < FMTSTR.size() ? FMTSTR[i + 2] : QChar();
        if (c == u'%' && next == u'%') {
            result += u'%';
            ++i;
            continue;
        }
        const int place = c == u'%' && next >= u'1' && next <= u'3' ? next.digitValue() - 1 : -1;
        if (place >= 0 && place < ParamArray.size() && !filled[place] && !isHexDigit(after)) {
            filled[place] = true;
            result += ParamArray[place];
            ++i;
            continue;
        }
        result += c;
    }
    return result;
}

void TForm1::prepareMapSurface() {
    // The browser draws through OpenGL, and a shown window that gains such a child is made
    // anew: it flashes and gets another window id. A hidden widget of that kind, there before
    // the window is first shown, makes the window an OpenGL one from the start.
    (new QQuickWidget(ShapeBrowser))->hide();
}

void TForm1::paintEvent(QPaintEvent* event) {
    QMainWindow::paintEvent(event);
    if (!painted_) {
        painted_ = true;
        // After this paint has reached the screen.
        QTimer::singleShot(0, this, &TForm1::createBrowser);
    }
}

QWebEngineProfile* TForm1::MapProfile() {
    if (!mapProfile_) {
        // A profile of the window's own, kept in memory: the built-in page's scheme is answered
        // here, and web map pages learn which program asks, as map services want.
        mapProfile_ = new QWebEngineProfile(this);
        mapProfile_->setHttpUserAgent(mapProfile_->httpUserAgent() + QStringLiteral(" geodot/") +
                                      Version);
        mapScheme_ = new MapSchemeHandler(tileCacheFolder(), this);
        mapProfile_->installUrlSchemeHandler(kMapScheme, mapScheme_);
        // The map chosen on any map page is the one remembered.
        connect(mapScheme_, &MapSchemeHandler::layerChosen, this,
                [this](const QString& id) { MapLayer = id; });
    }
    mapScheme_->setLayers(TileLayers(GsiTileURL, TileURL, TileAttribution));
    // A settings file may name a map there is not: the one shown instead is the one kept.
    mapScheme_->chooseLayer(MapLayer);
    MapLayer = mapScheme_->layer();
    return mapProfile_;
}

void TForm1::createBrowser() {
    if (WebBrowser1 || destroyed_)
        return;
    QWebEngineProfile* profile = MapProfile();
    WebBrowser1 = new QWebEngineView(ShapeBrowser);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    // The page keeps to the address it is sent to and gives the web channel to the built-in
    // page alone.
    auto* page = new MapWebPage(profile, WebBrowser1);
    WebBrowser1->setPage(page);
    WebBrowser1->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    ShapeBrowser->layout()->addWidget(WebBrowser1);
    connect(page->bridge(), &MapBridge::picked, this,
            Guarded([this](double lat, double lon) { fillPositionFields(lat, lon); }));
    connect(page->bridge(), &MapBridge::searchAsked, this,
            Guarded([this](const QString& text, int id) { searchOnMap(text, id); }));
    // The page's own pop-up menu, not the browser's.
    WebBrowser1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(WebBrowser1, &QWidget::customContextMenuRequested, this,
            [this](QPoint at) { PMGPS->popup(WebBrowser1->mapToGlobal(at)); });
    // A map that cannot be reached is said so in the window's own words, in place of the
    // browser; no position is picked up from it.
    connect(WebBrowser1, &QWebEngineView::loadStarted, this, [this] {
        mapLoadFailed_ = false;
        mapLoaded_ = false;
        LabelMapUnavailable->hide();
        WebBrowser1->show();
    });
    connect(WebBrowser1, &QWebEngineView::loadFinished, this, [this](bool ok) {
        mapLoadFailed_ = !ok;
        mapLoaded_ = ok;
        if (ok) {
            showDirectionOnMap();
            showTrackOnMap();
            showMapNotes();
            if (std::exchange(fitTrackOnLoad_, false))
                callMapPage("fitTrack", {});
            return;
        }
        WebBrowser1->hide();
        LabelMapUnavailable->show();
    });
    if (!mapAddress_.isEmpty())
        showMapPage(QUrl(mapAddress_));
}

void TForm1::showMapPage(const QUrl& address) {
    if (!WebBrowser1)
        return;
    // A new tile server or credit reaches a built-in page that stays loaded.
    if (mapScheme_->setLayers(TileLayers(GsiTileURL, TileURL, TileAttribution)))
        callMapPage("setLayers", {mapScheme_->pageLayers(), mapScheme_->layer()});
    // On the built-in page, an address that differs in its fragment only moves the map and
    // keeps what is drawn on it.
    WebBrowser1->setUrl(address);
}

void TForm1::callMapPage(const char* function, const QJsonArray& arguments) {
    if (!WebBrowser1 || WebBrowser1->url().scheme() != QLatin1String(kMapScheme))
        return;
    const QString list = QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact));
    WebBrowser1->page()->runJavaScript(QStringLiteral("window.geodot && geodot.%1(...%2);")
                                           .arg(QLatin1String(function), list));
}

void TForm1::searchOnMap(const QString& text, int id) {
    using Results = std::vector<Places::Found>;
    RunInBackground<Results>(
        ServiceThreads, this,
        [services = placeServices(), text = text.toStdString()] {
            // The user asked: a service that could not be reached a moment ago is tried again.
            services->Retry();
            return services->Search(text);
        },
        // The page knows which search is its latest, and drops the answers of older ones.
        [this, id](std::optional<Results> found, const QString& error) {
            if (!found) {
                callMapPage("showSearchError", {id, error});
                return;
            }
            QJsonArray places;
            for (const Places::Found& place : *found)
                places.append(QJsonObject{
                    {QStringLiteral("title"), QString::fromStdString(place.title)},
                    {QStringLiteral("lat"), place.lat},
                    {QStringLiteral("lon"), place.lon},
                    {QStringLiteral("credit"), QString::fromStdString(place.credit)},
                });
            callMapPage("showSearchResults", {id, places});
        });
}

void TForm1::showDirectionOnMap() {
    callMapPage("setDirection", {CB_Compass->isChecked() ? QJsonValue(NewTag11) : QJsonValue()});
}

void TForm1::showTrackOnMap() {
    if (mapTrack_.isEmpty())
        callMapPage("clearTrack", {});
    else // one argument, the list of lines: {mapTrack_} alone would be the lines themselves
        callMapPage("setTrack", QJsonArray{QJsonValue(mapTrack_)});
}

void TForm1::setMapTrack(const QJsonArray& lines) {
    mapTrack_ = lines;
    showTrackOnMap();
}

void TForm1::fitMapToTrack() {
    if (mapLoaded_)
        callMapPage("fitTrack", {});
    else
        fitTrackOnLoad_ = true;
}

void TForm1::DisplayMap(int Zoom, int NS, int EW, double Lat1, double Lat2, double Lat3,
                        double Lon1, double Lon2, double Lon3) {
    const double Latitude = Lat1 + Lat2 / 60 + Lat3 / 3600;
    const double Longitude = Lon1 + Lon2 / 60 + Lon3 / 3600;
    const QString GPS_Data1 = numberText(Latitude * NS);
    const QString GPS_Data2 = numberText(Longitude * EW);
    const QStringList values{GPS_Data1, GPS_Data2, QString::number(Zoom)};
    QString URLStr = FormatStr(OSM, values);
    // A settings file may hold an address the dialog would refuse (a script, a file): the
    // built-in page is shown in its place, and the setting itself is left as it is.
    if (!IsMapPageAddress(QUrl(URLStr)))
        URLStr = FormatStr(QString::fromLatin1(kDefaultMapTemplate), values);
    mapZoomAsked_ = Zoom;
    LabelURL->setText(URLStr);
    mapAddress_ = URLStr;
    // What the browser makes of the address is its own affair; the fields go on working.
    showMapPage(QUrl(URLStr));
    showDirectionOnMap();
}

void TForm1::ButtonFindPlaceClick() {
    const int NS = signOf(ComboBoxLatitude);
    const int EW = signOf(ComboBoxLongitude);
    const double lat1 = numberIn(EditLat1), lat2 = numberIn(EditLat2), lat3 = numberIn(EditLat3);
    const double lon1 = numberIn(EditLon1), lon2 = numberIn(EditLon2), lon3 = numberIn(EditLon3);
    DisplayMap(mapZoom(15), NS, EW, lat1, lat2, lat3, lon1, lon2, lon3);
}

int TForm1::mapZoom(int fallback) const {
    // The built-in page keeps "map=zoom/lat/lon" in its address as the view moves: a zoom other
    // than the one last asked for is the user's own.
    const QString address = WebBrowser1 && mapLoaded_ ? WebBrowser1->url().fragment() : QString();
    const qsizetype at = address.indexOf(QStringLiteral("map="));
    if (at < 0)
        return fallback;
    bool ok = false;
    const int zoom = address.mid(at + 4).section(u'/', 0, 0).toInt(&ok);
    return ok && zoom >= 0 && zoom <= 22 && zoom != mapZoomAsked_ ? zoom : fallback;
}

void TForm1::ButtonGetPosClick() {
    // The browser keeps reporting the last page that did load: its position is not the map's.
    if (mapLoadFailed_) {
        QMessageBox::warning(this, ExeName,
                             QStringLiteral("地図を読み込めなかったため、地図の位置はありません。\n"
                                            "入力欄はそのままです。"));
        return;
    }
    const QString address = WebBrowser1 ? WebBrowser1->url().toString() : QString();
    if (address.isEmpty()) {
        ButtonResetLatLonClick();
        return;
    }
    LabelURL->setText(address);
    const qsizetype map = address.indexOf(QStringLiteral("map="));
    const QString position = map < 0 ? QString() : address.mid(map + 4);
    const qsizetype slash1 = position.indexOf(u'/');
    const QString zoomText = slash1 < 0 ? position : position.left(slash1);
    const QString rest = slash1 < 0 ? QString() : position.mid(slash1 + 1);
    const qsizetype slash2 = rest.indexOf(u'/');
    const QString latText = slash2 < 0 ? rest : rest.left(slash2);
    const QString lonText = slash2 < 0 ? QString() : rest.mid(slash2 + 1);

    const auto positionIn = [](const QString& text) {
        try {
            return numberIn(text);
        } catch (const Exif::EngineError& e) {
            throw Exif::EngineError(std::string("地図のアドレスから位置を読み取れません: ") + e.what());
        }
    };
    // In this order, so that a longitude that does not read leaves the latitude's list changed.
    const double latitude = positionIn(latText);
    ComboBoxLatitude->setCurrentIndex(latitude >= 0 ? 0 : 1);
    const double longitude = positionIn(lonText);
    fillPositionFields(latitude, longitude);
    ZoomRatio = std::uint16_t(NumberText::ParseInt32(zoomText.toStdU16String()));
    DisplayMap(ZoomRatio, signOf(ComboBoxLatitude), signOf(ComboBoxLongitude), numberIn(EditLat1),
               numberIn(EditLat2), numberIn(EditLat3), numberIn(EditLon1), numberIn(EditLon2),
               numberIn(EditLon3));
}
