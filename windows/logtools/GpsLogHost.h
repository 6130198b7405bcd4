#pragma once

// What the GPS log tools need of the window that shows the photo, and all they know of it:
// a place for their menu items and status line, the open photo, its position fields and map.

#include <QString>

class QAction;
class QJsonArray;
class QMainWindow;

class GpsLogHost {
public:
    virtual ~GpsLogHost() = default;

    // The window the tools' dialogs belong to; its status bar takes their label and button.
    virtual QMainWindow* window() const = 0;
    // Puts one of the tools' items into the window's file menu, after the photo's own.
    virtual void addFileMenuItem(QAction* item) = 0;
    // The title of the tools' message boxes.
    virtual QString title() const = 0;

    // The open photo's path; empty when none is open.
    virtual QString photoPath() const = 0;
    // Before the photo is left: offers to save its unsaved changes; false when the user stays.
    virtual bool confirmLeave() = 0;
    // Opens a photo, or reads the open one again.
    virtual void openPhoto(const QString& path) = 0;

    // Puts a position into the GPS fields, to be applied with 更新; a NaN altitude empties
    // the altitude's field.
    virtual void fillPosition(double latitude, double longitude, double altitude) = 0;
    // A second marker on the map for the log's position; an empty caption takes it away.
    virtual void showLogMarker(double latitude, double longitude, const QString& caption) = 0;
    // The track's lines on the map, each an array of [lat, lon] pairs.
    virtual void showTrack(const QJsonArray& lines) = 0;
    // Brings the whole track into the map's view.
    virtual void fitTrack() = 0;
};
