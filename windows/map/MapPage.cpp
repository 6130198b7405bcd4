#include "MapPage.h"

#include <QDesktopServices>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <algorithm>
#include <cmath>

#include "TileLoader.h"

namespace {

// The deepest zoom level a tile is asked for at.
constexpr int kDeepestZoom = 24;

QByteArray contentTypeOf(const QString& path) {
    const std::pair<const char*, const char*> types[] = {
        {".html", "text/html;charset=utf-8"}, {".js", "text/javascript;charset=utf-8"},
        {".css", "text/css;charset=utf-8"},   {".png", "image/png"},
    };
    for (const auto& [suffix, type] : types)
        if (path.endsWith(QLatin1String(suffix)))
            return type;
    return "application/octet-stream";
}

// The page's own files: the page from the resources under /map, and the web channel's script
// from Qt's.
QString resourceFor(const QString& path) {
    if (path == QLatin1String("/qwebchannel.js"))
        return QStringLiteral(":/qtwebchannel/qwebchannel.js");
    if (path.contains(QLatin1String("..")))
        return {};
    return QStringLiteral(":/map") + (path.isEmpty() || path == QLatin1String("/")
                                          ? QStringLiteral("/index.html")
                                          : path);
}

bool isWeb(const QUrl& url) {
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// Whether a page at `from` may move to `to` by itself: within the built-in page, within one
// web site (the same host and port, or the same host from http to https), or, for any other
// kind of address, only to itself again.
bool sameSite(const QUrl& from, const QUrl& to) {
    if (IsBuiltInMap(from) || IsBuiltInMap(to))
        return IsBuiltInMap(from) && IsBuiltInMap(to);
    if (isWeb(from) && isWeb(to)) {
        if (from.host().compare(to.host(), Qt::CaseInsensitive) != 0)
            return false;
        if (from.scheme() == to.scheme())
            return from.port() == to.port();
        return from.scheme() == QLatin1String("http") && from.port() == -1 && to.port() == -1;
    }
    return from.adjusted(QUrl::RemoveFragment) == to.adjusted(QUrl::RemoveFragment);
}

// A page's text for the terminal: control characters (escape sequences among them) are
// written as \xNN, so that a page cannot drive the terminal.
QString terminalText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
        else
            shown += c;
    }
    return shown;
}

Q_LOGGING_CATEGORY(pageConsole, "js", QtWarningMsg)

} // namespace

bool IsBuiltInMap(const QUrl& url) {
    return url.scheme() == QLatin1String(kMapScheme) && url.host() == QLatin1String(kMapHost);
}

bool IsMapPageAddress(const QUrl& url) {
    return url.isValid() && (url.scheme() == QLatin1String(kMapScheme) || isWeb(url));
}

void RegisterMapScheme() {
    QWebEngineUrlScheme scheme(kMapScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // A secure context of its own, which pages from the network cannot reach.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QString ProjectAddress() {
    return QStringLiteral(GEODOT_HOMEPAGE);
}

QString TileAddress(const QString& pattern, int z, int x, int y) {
    QString address = pattern;
    address.replace(QLatin1String("{z}"), QString::number(z));
    address.replace(QLatin1String("{x}"), QString::number(x));
    address.replace(QLatin1String("{y}"), QString::number(y));
    const QUrl url(address, QUrl::StrictMode);
    const bool web = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    return url.isValid() && web && !url.host().isEmpty() ? address : QString();
}

MapSchemeHandler::MapSchemeHandler(const QString& cacheFolder, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      tiles_(new TileLoader(cacheFolder,
                            QStringLiteral("geodot/" GEODOT_VERSION_TEXT " (+") +
                                ProjectAddress() + u')',
                            ProjectAddress(), this)) {}

bool MapSchemeHandler::setLayers(const QList<TileLayer>& layers) {
    if (layers == layers_)
        return false;
    // A layer's tiles are asked for under its id: a new path for all when any server changed.
    const auto servers = [](const QList<TileLayer>& list) {
        QStringList all;
        for (const TileLayer& layer : list)
            all << layer.id + u' ' + layer.pattern;
        return all;
    };
    if (servers(layers) != servers(layers_))
        ++generation_;
    layers_ = layers;
    return true;
}

QJsonArray MapSchemeHandler::pageLayers() const {
    QJsonArray list;
    for (const TileLayer& layer : layers_)
        list.append(QJsonObject{
            {QStringLiteral("id"), layer.id},
            {QStringLiteral("name"), layer.name},
            {QStringLiteral("tiles"),
             QStringLiteral("tile/%1/%2/{z}/{x}/{y}").arg(generation_).arg(layer.id)},
            {QStringLiteral("attribution"), layer.attribution},
            {QStringLiteral("link"), layer.link},
            {QStringLiteral("maxZoom"), layer.maxZoom},
        });
    return list;
}

const TileLayer* MapSchemeHandler::layerById(const QString& id) const {
    for (const TileLayer& layer : layers_)
        if (layer.id == id)
            return &layer;
    return nullptr;
}

void MapSchemeHandler::chooseLayer(const QString& id) {
    const QString known = layerById(id) ? id : QString::fromLatin1(kOsmLayer);
    if (known == layer_)
        return;
    layer_ = known;
    emit layerChosen(layer_);
}

void MapSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(kMapHost) || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString path = url.path();
    if (path.startsWith(QLatin1String("/tile/"))) {
        answerTile(job, path.mid(6).split(u'/'));
        return;
    }
    if (path == QLatin1String("/settings.js")) {
        const QJsonObject settings{{QStringLiteral("layers"), pageLayers()},
                                   {QStringLiteral("layer"), layer_}};
        AnswerJob(job, contentTypeOf(path),
                  "window.geodotSettings = " + QJsonDocument(settings).toJson(QJsonDocument::Compact) +
                      ";\n");
        return;
    }
    const QString resource = resourceFor(path);
    QFile file(resource);
    if (resource.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    AnswerJob(job, contentTypeOf(resource), file.readAll());
}

void MapSchemeHandler::answerTile(QWebEngineUrlRequestJob* job, const QStringList& parts) {
    // generation / layer / z / x / y: whole numbers but the layer; x and y within the 2^z
    // tiles of the level, the level within the layer's.
    const TileLayer* layer = parts.size() == 5 ? layerById(parts[1]) : nullptr;
    bool ok = layer != nullptr;
    int numbers[3] = {};
    for (qsizetype i = 0; ok && i < 3; ++i)
        numbers[i] = parts[i + 2].toInt(&ok);
    // The generation only tells the page's pictures apart.
    const int z = numbers[0], x = numbers[1], y = numbers[2];
    if (!ok || z < 0 || z > std::min(layer->maxZoom, kDeepestZoom) || x < 0 || y < 0 ||
        x >= (1 << z) || y >= (1 << z)) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    const QString address = TileAddress(layer->pattern, z, x, y);
    if (address.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    tiles_->load(job, QUrl(address));
}

MapBridge::MapBridge(QWebEnginePage* page, QObject* parent) : QObject(parent), page_(page) {}

bool MapBridge::fromBuiltIn() const {
    // The channel is offered to the built-in page alone; this holds should another page ever
    // reach it.
    return page_ && IsBuiltInMap(page_->url());
}

namespace {

// Longer than any address or place name; a longer text is no search of the user's.
constexpr qsizetype kLongestSearch = 200;

bool isPosition(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90 && std::abs(lon) <= 180;
}

} // namespace

void MapBridge::pick(double lat, double lon) {
    if (fromBuiltIn() && isPosition(lat, lon))
        emit picked(lat, lon);
}

void MapBridge::choosePhoto(int id, bool add) {
    if (fromBuiltIn())
        emit photoChosen(id, add);
}

void MapBridge::movePhoto(int id, double lat, double lon) {
    if (fromBuiltIn() && isPosition(lat, lon))
        emit photoMoved(id, lat, lon);
}

void MapBridge::chooseLayer(const QString& id) {
    if (fromBuiltIn())
        emit layerChosen(id);
}

void MapBridge::search(const QString& text, int id) {
    const QString asked = text.trimmed();
    if (fromBuiltIn() && !asked.isEmpty() && asked.size() <= kLongestSearch)
        emit searchAsked(asked, id);
}

MapWebPage::MapWebPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent),
      channel_(new QWebChannel(this)),
      bridge_(new MapBridge(this, channel_)) {
    channel_->registerObject(QStringLiteral("map"), bridge_);
    // The profile gives its handlers out as const; the map scheme's is the program's own.
    if (auto* scheme = qobject_cast<MapSchemeHandler*>(const_cast<QWebEngineUrlSchemeHandler*>(
            profile->urlSchemeHandler(kMapScheme))))
        connect(bridge_, &MapBridge::layerChosen, scheme, &MapSchemeHandler::chooseLayer);
    // The built-in page fetches nothing from the network: its tiles come through the program.
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    prepareFor(false);
    // Another page coming: no channel. A page loaded, also when only the built-in page's
    // fragment moved, which asks no navigation: what it needs.
    connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        if (!IsBuiltInMap(url))
            offerChannel(false);
    });
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok)
            prepareFor(IsBuiltInMap(url()));
    });
    // The built-in page's links are the credits' (they open a new window): the user's own
    // click on one opens it in the user's browser. The view itself stays on the map.
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) {
                const QUrl link = request.requestedUrl();
                if (IsBuiltInMap(url()) && request.isUserInitiated() && isWeb(link))
                    QDesktopServices::openUrl(link);
            });
}

void MapWebPage::offerChannel(bool offered) {
    setWebChannel(offered ? channel_ : nullptr);
}

void MapWebPage::prepareFor(bool builtIn) {
    offerChannel(builtIn);
    // Local content reads no file: a page from a file reads no other. The built-in page, whose
    // own files count as local too, needs the access to load them; its policy lets it reach
    // nothing but itself.
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, builtIn);
}

bool MapWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (!isMainFrame)
        return true;
    // Only the program loads by address (QWebEnginePage::setUrl); whatever else asks, the page
    // shown does, and it stays within where the program sent the view.
    if (type == NavigationTypeTyped)
        chosen_ = url;
    else if (!sameSite(chosen_, url))
        return false;
    // Set before the new page's document exists, so that the built-in page finds the channel
    // when it starts and no other page ever does; the browser takes no such change while it
    // asks, so it is made right after.
    QMetaObject::invokeMethod(this, [this, builtIn = IsBuiltInMap(url)] { prepareFor(builtIn); },
                              Qt::QueuedConnection);
    return true;
}

void MapWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                          const QString& message, int lineNumber,
                                          const QString& sourceID) {
    // Other pages' messages are theirs: the terminal is the user's.
    if (!IsBuiltInMap(url()))
        return;
    const QByteArray file = terminalText(sourceID).toUtf8();
    QMessageLogger logger(file.constData(), lineNumber, nullptr, pageConsole().categoryName());
    const QString text = terminalText(message);
    switch (level) {
    case InfoMessageLevel:
        if (pageConsole().isInfoEnabled())
            logger.info().noquote() << text;
        break;
    case WarningMessageLevel:
        if (pageConsole().isWarningEnabled())
            logger.warning().noquote() << text;
        break;
    case ErrorMessageLevel:
        if (pageConsole().isCriticalEnabled())
            logger.critical().noquote() << text;
        break;
    }
}
