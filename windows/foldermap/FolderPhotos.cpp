/*
 * Backs the folder map's thumbnail list with one FolderPhoto per name, in the order reset was
 * given them. The window fills each row with setRead as reading goes on, and changes it with
 * setPending and setSaved. Each of these three setters emits dataChanged for its row, so views
 * redraw, and then photoChanged, so the window can follow. data works out the icon, tool tip and
 * mark from the photo's read, saved and pending state on every call, and the same mark string
 * drives the badge, the tool tip text and MarkRole. Dragging rows out gives their row numbers
 * under kPhotoRowsMime.
 */
#include "FolderPhotos.h"

#include <QDir>
#include <QIcon>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

FolderPhotos::FolderPhotos(QObject* parent) : QAbstractListModel(parent) {}

void FolderPhotos::reset(const QString& folder, const QStringList& names) {
    // The clear happens between beginResetModel and endResetModel, so attached views drop every
    // old index before rows vanish. Each photo starts unread, with no saved or pending position
    // and a null thumbnail.
    beginResetModel();
    folder_ = folder;
    photos_.clear();
    photos_.reserve(names.size());
    for (const QString& name : names)
        photos_.append(FolderPhoto{name, {}, {}, {}, false});
    endResetModel();
}

QString FolderPhotos::pathOf(int row) const {
    // row must lie in 0..rowCount()-1; QList::at does not range-check in release builds.
    return QDir(folder_).filePath(photos_.at(row).name);
}

void FolderPhotos::setRead(int row, std::optional<LatLon> saved, const QImage& thumbnail) {
    // saved is replaced outright while pending is left alone, so a position placed before the read
    // finished still wins in shown() and in the mark.
    FolderPhoto& p = photos_[row];
    p.saved = saved;
    p.thumbnail = thumbnail;
    p.read = true;
    emit dataChanged(index(row), index(row));
    emit photoChanged(row);
}

void FolderPhotos::setPending(int row, std::optional<LatLon> pending) {
    photos_[row].pending = pending;
    emit dataChanged(index(row), index(row));
    emit photoChanged(row);
}

void FolderPhotos::setSaved(int row) {
    // A pending position becomes the saved one and pending empties. For example, saved none and
    // pending (35.0, 139.0) turn into saved (35.0, 139.0), pending none, mark "placed". With
    // nothing pending, saved stays as it was, but both signals still go out.
    FolderPhoto& p = photos_[row];
    if (p.pending)
        p.saved = std::exchange(p.pending, std::nullopt);
    emit dataChanged(index(row), index(row));
    emit photoChanged(row);
}

int FolderPhotos::pendingCount() const {
    return int(std::count_if(photos_.begin(), photos_.end(),
                             [](const FolderPhoto& p) { return p.pending.has_value(); }));
}

int FolderPhotos::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : int(photos_.size());
}

QString FolderPhotos::markOf(const FolderPhoto& p) const {
    // The order decides the mark. Pending comes first, so an unread photo that was already placed
    // shows "changed"; unread comes before saved.
    if (p.pending)
        return QStringLiteral("changed");
    if (!p.read)
        return QStringLiteral("unread");
    return p.saved ? QStringLiteral("placed") : QStringLiteral("none");
}

namespace {

// The thumbnail in its square with the mark in a corner: a blue pin for a position, a grey
// cross for none, an orange star for a change not yet saved.
QPixmap markedThumbnail(const QImage& thumbnail, const QString& mark, qreal scale) {
    const int side = FolderPhotos::kThumbnailSide;
    // The pixmap has the logical size side × side at device pixel ratio scale. data passes 1.0,
    // which gives 96 × 96 device pixels.
    QPixmap canvas(QSize(side, side) * scale);
    canvas.setDevicePixelRatio(scale);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    if (thumbnail.isNull()) {
        // With no thumbnail, a light grey square inset 4 px stands in for it.
        painter.fillRect(QRect(4, 4, side - 8, side - 8), QColor(0xe0, 0xe0, 0xe0));
    } else {
        // The aspect ratio is kept and the result is centred. A 160 × 120 thumbnail becomes 96 ×
        // 72, drawn at (0, 12).
        const QSize fitted = thumbnail.size().scaled(side, side, Qt::KeepAspectRatio);
        const QRect at(QPoint((side - fitted.width()) / 2, (side - fitted.height()) / 2), fitted);
        painter.drawImage(at, thumbnail);
    }
    // A 22 px circle, 4 px in from the bottom right corner.
    const QRectF badge(side - 26, side - 26, 22, 22);
    QColor fill;
    QString sign;
    if (mark == QLatin1String("changed"))
        fill = QColor(0xf0, 0x8c, 0x00), sign = QStringLiteral("*");
    else if (mark == QLatin1String("placed"))
        fill = QColor(0x1e, 0x6e, 0xd2), sign = QStringLiteral("●");
    else if (mark == QLatin1String("none"))
        fill = QColor(0x80, 0x80, 0x80), sign = QStringLiteral("×");
    // "unread" leaves fill invalid, so no badge is drawn.
    if (fill.isValid()) {
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(fill);
        painter.drawEllipse(badge);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(14);
        painter.setFont(font);
        painter.drawText(badge, Qt::AlignCenter, sign);
    }
    return canvas;
}

QString markText(const QString& mark) {
    if (mark == QLatin1String("changed"))
        return QStringLiteral("未保存の位置");
    if (mark == QLatin1String("placed"))
        return QStringLiteral("位置あり");
    if (mark == QLatin1String("none"))
        return QStringLiteral("位置なし");
    // Every mark other than the three above, "unread" among them, reads as loading.
    return QStringLiteral("読み込み中");
}

} // namespace

QVariant FolderPhotos::data(const QModelIndex& index, int role) const {
    // Rejects indexes from another state of the model, such as one a view still holds across a
    // reset.
    if (!index.isValid() || index.row() >= photos_.size())
        return {};
    const FolderPhoto& p = photos_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return p.name;
    case Qt::DecorationRole:
        // A new pixmap is painted on every request; nothing is cached here.
        return QIcon(markedThumbnail(p.thumbnail, markOf(p), 1.0));
    case Qt::ToolTipRole: {
        QString tip = p.name + QStringLiteral("\n") + markText(markOf(p));
        if (const auto at = p.shown())
            tip += QStringLiteral(": %1, %2").arg(at->lat, 0, 'f', 6).arg(at->lon, 0, 'f', 6);
        return tip;
    }
    case MarkRole:
        return markOf(p);
    case PathRole:
        return pathOf(index.row());
    default:
        return {};
    }
}

Qt::ItemFlags FolderPhotos::flags(const QModelIndex& index) const {
    // Every row can be dragged onto the map.
    return QAbstractListModel::flags(index) | Qt::ItemIsDragEnabled;
}

QStringList FolderPhotos::mimeTypes() const {
    return {QString::fromLatin1(kPhotoRowsMime)};
}

QMimeData* FolderPhotos::mimeData(const QModelIndexList& indexes) const {
    // Rows come in the order of indexes, not sorted and without duplicates removed. The QMimeData
    // is handed to the caller, which deletes it as Qt's drag code does.
    QStringList rows;
    for (const QModelIndex& i : indexes)
        rows << QString::number(i.row());
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kPhotoRowsMime), rows.join(u',').toLatin1());
    return data;
}
