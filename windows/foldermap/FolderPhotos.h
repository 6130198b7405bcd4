#pragma once

// The photos of one folder as the folder map shows them: in natural order, each with the
// position its file holds, the position waiting to be saved, and its thumbnail.

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

struct LatLon {
    double lat = 0, lon = 0;
    bool operator==(const LatLon&) const = default;
};

struct FolderPhoto {
    QString name;
    // What the file holds, once read.
    std::optional<LatLon> saved;
    // A position given here and not yet saved.
    std::optional<LatLon> pending;
    QImage thumbnail;
    bool read = false;

    std::optional<LatLon> shown() const { return pending ? pending : saved; }
};

class FolderPhotos : public QAbstractListModel {
    Q_OBJECT

public:
    // The photo's state as its mark shows it: "none" (no position), "placed", "changed" (a
    // position not yet saved), "unread" (not read yet, or unreadable).
    static constexpr int MarkRole = Qt::UserRole + 1;
    static constexpr int PathRole = Qt::UserRole + 2;
    // The side of the square a thumbnail is drawn in.
    static constexpr int kThumbnailSide = 96;

    explicit FolderPhotos(QObject* parent = nullptr);

    // Starts over with the names of a folder's photos, none read yet.
    void reset(const QString& folder, const QStringList& names);
    QString folder() const { return folder_; }
    const QList<FolderPhoto>& photos() const { return photos_; }
    const FolderPhoto& at(int row) const { return photos_.at(row); }
    QString pathOf(int row) const;

    // What reading a photo gave: its position and thumbnail.
    void setRead(int row, std::optional<LatLon> saved, const QImage& thumbnail);
    // A position waiting to be saved, or none.
    void setPending(int row, std::optional<LatLon> pending);
    // The photo was saved with its pending position.
    void setSaved(int row);
    int pendingCount() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

signals:
    // A photo's shown position or mark changed.
    void photoChanged(int row);

private:
    QString markOf(const FolderPhoto& photo) const;

    QString folder_;
    QList<FolderPhoto> photos_;
};

// The drag of thumbnails onto the map: the rows, as text "3,7,12".
inline constexpr char kPhotoRowsMime[] = "application/x-geodot-photo-rows";
