#include "ThumbnailReader.h"

#include <QBuffer>
#include <QDir>
#include <QTransform>

#include <algorithm>

#include "PhotoSummary.h"
#include "Preview.h"

namespace {

// Photos per batch: small enough for the first screenful to show at once, large enough that
// the window is not woken for every photo.
constexpr int kBatch = 16;

// The picture as the camera was held (EXIF orientation 1-8).
QImage upright(const QImage& image, int orientation) {
    if (image.isNull() || orientation <= 1 || orientation > 8)
        return image;
    QTransform t;
    switch (orientation) {
    case 2: t.scale(-1, 1); break;
    case 3: t.rotate(180); break;
    case 4: t.scale(1, -1); break;
    case 5: t.rotate(90); t.scale(-1, 1); break;
    case 6: t.rotate(90); break;
    case 7: t.rotate(-90); t.scale(-1, 1); break;
    case 8: t.rotate(-90); break;
    }
    return image.transformed(t);
}

} // namespace

QString MarkerIcon(const QImage& thumbnail) {
    if (thumbnail.isNull())
        return {};
    const QImage small = thumbnail.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "JPEG", 75);
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(bytes.toBase64());
}

PhotoRead ReadPhoto(const QString& path, int row) {
    PhotoRead read;
    read.row = row;
    try {
        const Exif::PhotoSummary summary = Exif::ReadPhotoSummary(path.toStdString());
        if (summary.latitude && summary.longitude)
            read.position = LatLon{*summary.latitude, *summary.longitude};
        const int side = FolderPhotos::kThumbnailSide;
        // Decoded by DCT scaling no larger than needed to fill the square.
        QImage thumbnail = DecodePreview(
            QByteArray::fromRawData(reinterpret_cast<const char*>(summary.thumbnail.data()),
                                    qsizetype(summary.thumbnail.size())),
            QSize(side, side));
        if (thumbnail.isNull() && summary.isJpeg) {
            // No thumbnail: the photo itself, decoded at 1/8 (the smallest size that fills the
            // square is far smaller than the photo).
            QSize full;
            thumbnail = LoadPreview(path, QSize(1, 1), full);
        }
        if (!thumbnail.isNull() && (thumbnail.width() > side || thumbnail.height() > side))
            thumbnail = thumbnail.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        read.thumbnail = upright(thumbnail, summary.orientation);
        // A photo without a position has no marker until it is placed, if ever.
        if (read.position)
            read.markerIcon = MarkerIcon(read.thumbnail);
    } catch (const std::exception&) {
        // Unreadable: listed without a thumbnail or position.
    }
    return read;
}

ThumbnailReader::ThumbnailReader(QObject* parent)
    : QObject(parent), generation_(std::make_shared<std::atomic<quint64>>(0)) {
    // A worker per core: the window's own share of the work is small (a batch is taken in
    // well under a millisecond), and the system shares the cores with it.
    pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
}

ThumbnailReader::~ThumbnailReader() {
    stop();
    pool_.waitForDone();
}

void ThumbnailReader::stop() {
    ++*generation_;
    pool_.clear();
    pending_ = 0;
}

void ThumbnailReader::read(const QString& folder, const QStringList& names) {
    stop();
    const quint64 mine = *generation_;
    const std::shared_ptr<std::atomic<quint64>> generation = generation_;
    const QDir dir(folder);
    for (int first = 0; first < names.size(); first += kBatch) {
        QStringList paths;
        for (int i = first; i < std::min<int>(first + kBatch, int(names.size())); ++i)
            paths << dir.filePath(names[i]);
        ++pending_;
        pool_.start([this, paths, first, mine, generation] {
            QList<PhotoRead> batch;
            for (int i = 0; i < paths.size(); ++i) {
                if (*generation != mine)
                    return;
                batch.append(ReadPhoto(paths[i], first + i));
            }
            QMetaObject::invokeMethod(this, [this, batch, mine, generation] {
                if (*generation != mine)
                    return;
                emit batchRead(batch);
                if (--pending_ == 0)
                    emit finished();
            }, Qt::QueuedConnection);
        });
    }
    if (names.isEmpty())
        QMetaObject::invokeMethod(this, &ThumbnailReader::finished, Qt::QueuedConnection);
}
