#pragma once

// Reads the photos of a folder on worker threads: each photo's position and its thumbnail,
// delivered to the window in batches as they are read, in the folder's order. The thumbnail is
// the one the EXIF block holds; only a photo without one is decoded, at 1/8 of its size. Both
// are turned upright by the orientation tag.

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>

#include "FolderPhotos.h"

// One photo read: its row, position (none when it has none or could not be read), thumbnail
// (null when there is none) and, for a photo with a position, MarkerIcon of the thumbnail.
struct PhotoRead {
    int row = 0;
    std::optional<LatLon> position;
    QImage thumbnail;
    QString markerIcon;
};

// The smaller thumbnail a map marker shows, as a data: address the page takes without a
// request; empty for a null thumbnail.
QString MarkerIcon(const QImage& thumbnail);

// The thumbnail of the photo at `path`, and its position; what a worker does for one photo.
PhotoRead ReadPhoto(const QString& path, int row);

class ThumbnailReader : public QObject {
    Q_OBJECT

public:
    explicit ThumbnailReader(QObject* parent = nullptr);
    ~ThumbnailReader() override;

    // Reads the photos named in `folder`, stopping whatever was being read before.
    void read(const QString& folder, const QStringList& names);
    // Stops reading; batches already under way are dropped.
    void stop();
    bool busy() const { return pending_ > 0; }

signals:
    void batchRead(const QList<PhotoRead>& photos);
    // Every photo of the folder was read.
    void finished();

private:
    QThreadPool pool_;
    // Raised for each new folder: workers of an earlier one stop and their results are dropped.
    std::shared_ptr<std::atomic<quint64>> generation_;
    int pending_ = 0;
};
