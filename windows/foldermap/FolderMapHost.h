#pragma once

// What the folder map needs of the main window, and all it knows of it: the open photo, a way
// to open another, the remembered places, the GPS log's track, the map's browser profile and
// the map services for the place names of the photos it saves.

#include <QJsonArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "ServiceSettings.h"

class QWebEngineProfile;

class FolderMapHost {
public:
    virtual ~FolderMapHost() = default;

    struct Place {
        QString name;
        double latitude = 0, longitude = 0;
    };

    // The photo open in the main window; empty when none is.
    virtual QString photoPath() const = 0;
    // Opens a photo in the main window, after its own unsaved changes were saved or let go;
    // false when the user stayed.
    virtual bool openPhoto(const QString& path) = 0;
    // Before the engine reads and writes other photos: the main window's unsaved changes are
    // saved or let go; false when the user stayed.
    virtual bool releaseEngine() = 0;
    // Afterwards: the main window's photo is read again.
    virtual void restoreEngine() = 0;
    virtual QList<Place> rememberedPlaces() const = 0;
    // The loaded GPS log's lines, each an array of [lat, lon] pairs; empty without a log.
    virtual QJsonArray track() const = 0;
    // The profile the built-in map page is served through (tiles, their cache and credit).
    virtual QWebEngineProfile* mapProfile() = 0;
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
