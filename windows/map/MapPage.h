#pragma once

// The built-in map page, served under its own address scheme: the page and Leaflet from the
// program's resources, the tiles of each of its maps through a TileLoader, and the page's
// settings (the maps, their tile paths and credits, the one shown) as a small script.

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>

#include "TileLayers.h"

class QWebChannel;
class TileLoader;

// The scheme and host of the built-in page: geodot://map/.
inline constexpr char kMapScheme[] = "geodot";
inline constexpr char kMapHost[] = "map";

// Makes the scheme known to the browser engine. Must run before the application object exists.
void RegisterMapScheme();

// The address tile servers are told the program comes from.
QString ProjectAddress();

// True for the built-in page itself: geodot://map/, whatever its path, query or fragment.
bool IsBuiltInMap(const QUrl& url);

// True for an address the map may show: the built-in page, or a web page (http, https). Other
// schemes (javascript:, data:, file: and the like) run or read things no map needs.
bool IsMapPageAddress(const QUrl& url);

// The tile server's address for a tile: {z}, {x} and {y} of `pattern` replaced. Empty when the
// result is not an http or https address.
QString TileAddress(const QString& pattern, int z, int x, int y);

class MapSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    // `cacheFolder` keeps the tiles between runs.
    MapSchemeHandler(const QString& cacheFolder, QObject* parent = nullptr);

    // The maps the page offers. A change takes effect for the tiles asked for afterwards; true
    // when anything the page shows of them changed.
    bool setLayers(const QList<TileLayer>& layers);
    // The maps as the page takes them: id, name, tiles (the path, relative to the page, the
    // page asks for them under), attribution, link, maxZoom. A path changes with its layer's
    // server, so the page does not mix in pictures it holds from the previous one.
    QJsonArray pageLayers() const;

    // The map shown first on a page, the one chosen last on any; an unknown id names the
    // tile server of the settings.
    void chooseLayer(const QString& id);
    QString layer() const { return layer_; }

    void requestStarted(QWebEngineUrlRequestJob* job) override;

signals:
    void layerChosen(const QString& id);

private:
    void answerTile(QWebEngineUrlRequestJob* job, const QStringList& parts);
    const TileLayer* layerById(const QString& id) const;

    TileLoader* tiles_;
    QList<TileLayer> layers_;
    QString layer_ = QString::fromLatin1(kOsmLayer);
    // Counts the changes of the layers' servers.
    int generation_ = 0;
};

// What the page reports to the program over the web channel, as the object "map".
class MapBridge : public QObject {
    Q_OBJECT

public:
    // Reports only while `page` shows the built-in page.
    explicit MapBridge(QWebEnginePage* page, QObject* parent = nullptr);

    // A place the user clicked on the map or dragged the marker to.
    Q_INVOKABLE void pick(double lat, double lon);
    // A photo's marker clicked (with Ctrl or Shift: `add` to the selection), or dragged to a
    // place, on a map of several photos.
    Q_INVOKABLE void choosePhoto(int id, bool add);
    Q_INVOKABLE void movePhoto(int id, double lat, double lon);
    // The map chosen on the page's switch of maps.
    Q_INVOKABLE void chooseLayer(const QString& id);
    // A search for a place or an address, sent from the page's search box; `id` goes back to
    // the page with the answer.
    Q_INVOKABLE void search(const QString& text, int id);

signals:
    void picked(double lat, double lon);
    void photoChosen(int id, bool add);
    void photoMoved(int id, double lat, double lon);
    void layerChosen(const QString& id);
    void searchAsked(const QString& text, int id);

private:
    // The page is the built-in one, which alone may report.
    bool fromBuiltIn() const;

    QPointer<QWebEnginePage> page_;
};

// The map view's page. It stays on the map address the program chose: the program's own
// loads go anywhere, but a page may only move within the site it came from (a web map's own
// links, the built-in page's fragment). The web channel to the program is offered to the
// built-in page alone, and only its console messages reach the terminal; a credit's link the
// user clicks there opens in the user's browser. The map the built-in page's user chooses
// becomes the profile's map scheme's choice, for every map page.
class MapWebPage : public QWebEnginePage {
    Q_OBJECT

public:
    MapWebPage(QWebEngineProfile* profile, QObject* parent = nullptr);

    MapBridge* bridge() const { return bridge_; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int lineNumber, const QString& sourceID) override;

private:
    // The channel is set for the built-in page and taken away for any other.
    void offerChannel(bool offered);
    // The channel and the file access for the built-in page or for another.
    void prepareFor(bool builtIn);

    QWebChannel* channel_;
    MapBridge* bridge_;
    // The address the program last loaded: where the page may move within.
    QUrl chosen_;
};
