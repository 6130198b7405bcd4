#pragma once

// The folder map's browser view: the built-in folder page, and the drop of thumbnails onto it,
// which it reports with the place under the pointer.

#include <QList>
#include <QWebEngineView>

#include <functional>

class QWebEngineProfile;

class FolderMapView : public QWebEngineView {
    Q_OBJECT

public:
    FolderMapView(QWebEngineProfile* profile, QWidget* parent = nullptr);

    // The place at a point of the view, as the page computes it; nothing when the page cannot
    // say (not loaded).
    void placeAt(QPoint point, const std::function<void(double lat, double lon)>& found);

signals:
    // Thumbnails (their rows) dropped at a place of the map.
    void photosDropped(const QList<int>& rows, double lat, double lon);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A drag of thumbnails over the view or the child it draws into: accepted, and on the drop
    // reported with its place. False for any other event or drag.
    bool takeDrop(QEvent* event, QWidget* receiver);
};
