/*
 * Shows the built-in folder map page and turns drops of dragged thumbnails into a place on the
 * map. Drags reach takeDrop either at the view itself or, through the event filter installed on
 * each child widget as it is added, at the child the browser draws into. On a drop the rows are
 * read from the mime data and the point goes to placeAt, which asks the page for its latitude and
 * longitude. photosDropped is emitted only when the page answers with a valid pair.
 */
#include "FolderMapView.h"

#include <QChildEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QMimeData>
#include <QWebEngineSettings>

#include <cmath>

#include "FolderPhotos.h"
#include "MapPage.h"

FolderMapView::FolderMapView(QWebEngineProfile* profile, QWidget* parent) : QWebEngineView(parent) {
    setObjectName(QStringLiteral("WebFolderMap"));
    // The page keeps to the built-in address and alone gets the web channel.
    setPage(new MapWebPage(profile, this));
    settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    setAcceptDrops(true);
}

void FolderMapView::placeAt(QPoint point, const std::function<void(double, double)>& found) {
    page()->runJavaScript(
        QStringLiteral("window.geodotFolder ? geodotFolder.latLngAt(%1, %2) : null")
            .arg(point.x())
            .arg(point.y()),
        [found](const QVariant& result) {
            // The answer comes back later, on this thread; anything but a two-element list is
            // ignored and found is not called, as with the null the script gives while the page
            // has no geodotFolder.
            const QVariantList pair = result.toList();
            if (pair.size() != 2)
                return;
            const double lat = pair[0].toDouble(), lon = pair[1].toDouble();
            // Non-finite or out-of-range pairs are dropped, so an answer of (95, 10) never reaches
            // found.
            if (std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90 &&
                std::abs(lon) <= 180)
                found(lat, lon);
        });
}

namespace {

bool carriesPhotos(const QMimeData* data) {
    return data && data->hasFormat(QString::fromLatin1(kPhotoRowsMime));
}

} // namespace

bool FolderMapView::event(QEvent* event) {
    // The browser draws into a child widget, which takes the drags: the view watches its
    // children for drops of thumbnails.
    if (event->type() == QEvent::ChildAdded)
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            child->installEventFilter(this);
    if (takeDrop(event, this))
        return true;
    return QWebEngineView::event(event);
}

bool FolderMapView::eventFilter(QObject* watched, QEvent* event) {
    if (auto* child = qobject_cast<QWidget*>(watched); child && takeDrop(event, child))
        return true;
    return QWebEngineView::eventFilter(watched, event);
}

bool FolderMapView::takeDrop(QEvent* event, QWidget* receiver) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!carriesPhotos(drag->mimeData()))
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!carriesPhotos(drop->mimeData()))
            return false;
        QList<int> rows;
        // The rows come as a comma-separated list; a piece that is not an integer is skipped, so
        // "3,x,7" gives rows 3 and 7.
        for (const QByteArray& row : drop->mimeData()->data(QString::fromLatin1(kPhotoRowsMime)).split(','))
            if (bool ok = false; row.toInt(&ok), ok)
                rows << row.toInt();
        drop->acceptProposedAction();
        // The drop position is in the receiver's coordinates; it is mapped to the view's, which
        // are the ones latLngAt is asked about.
        const QPoint at = receiver->mapTo(this, drop->position().toPoint());
        placeAt(at, [this, rows](double lat, double lon) { emit photosDropped(rows, lat, lon); });
        return true;
    }
    default:
        return false;
    }
}
