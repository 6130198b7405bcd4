#pragma once

// What the GPS log tools need of the window that shows the photo, and all they know of it:
// a place for their menu items and status line, the open photo, its position fields and map,
// and the map services for the place names of the photos they place.

#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "ServiceSettings.h"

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

    // Whether placed photos take their place name from the map services, and its parts as XMP
    // place fields.
    virtual const ServiceSettings& serviceSettings() const = 0;
    // The place name at a position from the map services, asked on a worker thread while this
    // thread goes on handling events (a progress dialog's 中止 among them); the wait ends as
    // soon as `stop` says so. nullopt where no name is known, when stopped, or with `why` saying
    // why the services could not give one.
    virtual std::optional<Places::PlaceName> placeNameAt(double lat, double lon,
                                                         const std::function<bool()>& stop,
                                                         std::string& why) = 0;
};
