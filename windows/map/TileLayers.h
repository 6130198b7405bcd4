#pragma once

// The maps the built-in page offers, one table: GSI's standard, pale and photo maps, and the
// tile server of the settings (OpenStreetMap's unless the user chose another).

#include <QList>
#include <QString>

struct TileLayer {
    QString id;          // the settings' word for it: std, pale, photo, osm
    QString name;        // as the page's switch shows it
    QString pattern;     // the server's address of a tile: {z}, {x}, {y}
    QString attribution; // the credit, shown as text
    QString link;        // where the credit leads; empty for none
    int maxZoom;         // the deepest level the server has tiles for

    bool operator==(const TileLayer&) const = default;
};

// The layer a settings file that names none (or an unknown one) shows: the map of before.
inline constexpr char kOsmLayer[] = "osm";

// `gsiBase` is the address GSI's layer paths (std/{z}/{x}/{y}.png …) are added to; the last
// layer is the tile server of the settings, with its credit.
QList<TileLayer> TileLayers(const QString& gsiBase, const QString& osmPattern,
                            const QString& osmAttribution);
