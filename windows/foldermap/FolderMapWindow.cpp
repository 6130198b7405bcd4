/*
 * Shows a folder's photos as thumbnails beside a map page, where a click on the map, a dragged
 * marker, dropped thumbnails, a remembered place or a pasted position becomes a pending position
 * in FolderPhotos. Those changes are pushed onto the undo stack as PositionEdits; the model's
 * photoChanged queues the row, and one queued sendMarkers call sends every queued row to the page
 * at once. Until the page has loaded, callPage does nothing, and mapLoaded then sends the whole
 * state. Pending positions are written only by saveChanges, and confirmLeave asks about them
 * before another folder is opened or the window closes.
 */
#include "FolderMapWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QUndoStack>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

#include "FolderMapHost.h"
#include "FolderMapView.h"
#include "GeodotApplication.h"
#include "MapPage.h"
#include "Named.h"
#include "PhotoFolder.h"
#include "PlainMessage.h"
#include "PositionText.h"
#include "ThumbnailReader.h"

namespace {

// One change of pending positions: the rows, what each had pending before, and the position
// they take.
class PositionEdit : public QUndoCommand {
public:
    // before_ keeps, in rows_ order, what each row had pending at construction, possibly nothing,
    // so undo gives back exactly that, no pending change included.
    PositionEdit(FolderPhotos& photos, QList<int> rows, LatLon at, const QString& how)
        : QUndoCommand(how), photos_(photos), rows_(std::move(rows)), at_(at) {
        for (int row : rows_)
            before_.append(photos_.at(row).pending);
    }

    // QUndoStack::push calls redo at once, so pushing the edit is what applies the position.
    void redo() override {
        for (int row : rows_)
            photos_.setPending(row, at_);
    }
    // Relies on the rows still naming the same photos; OpenFolder clears the stack before the
    // model is reset to another folder.
    void undo() override {
        for (qsizetype i = 0; i < rows_.size(); ++i)
            photos_.setPending(rows_[i], before_[i]);
    }

private:
    FolderPhotos& photos_;
    QList<int> rows_;
    QList<std::optional<LatLon>> before_;
    LatLon at_;
};

} // namespace

FolderMapWindow::FolderMapWindow(FolderMapHost& host, QWidget* parent)
    : QWidget(parent, Qt::Window), host_(host) {
    setObjectName(QStringLiteral("FormFolderMap"));
    setWindowTitle(QStringLiteral("フォルダーの地図[*]"));
    // Closing hides the window without deleting it, so the folder and its state are still there
    // when it is shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    Photos = new FolderPhotos(this);
    Edits = new QUndoStack(this);
    reader_ = new ThumbnailReader(this);
    buildLayout();
    connectHandlers();
    resize(1100, 700);
    updateActions();
}

FolderMapWindow::~FolderMapWindow() {
    reader_->stop();
    // The children are deleted after this body, and some signal on their way out (the undo
    // stack clearing itself, the selection emptied): nothing of this window may answer them.
    for (QObject* sender : std::initializer_list<QObject*>{Edits, ListPhotos->selectionModel(), Photos, reader_})
        sender->disconnect(this);
}

void FolderMapWindow::buildLayout() {
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    ButtonChooseFolder = named(new QPushButton(QStringLiteral("フォルダーを選択…"), this),
                               "ButtonChooseFolder");
    ButtonPlaces = named(new QToolButton(this), "ButtonPlaces");
    ButtonPlaces->setText(QStringLiteral("登録地点に置く"));
    ButtonPlaces->setPopupMode(QToolButton::InstantPopup);
    ButtonPlaces->setMenu(new QMenu(ButtonPlaces));
    ButtonSave = named(new QPushButton(QStringLiteral("保存"), this), "ButtonSave");
    ButtonUndoSaved = named(new QPushButton(QStringLiteral("元に戻す…"), this), "ButtonUndoSaved");
    ButtonUndoSaved->setToolTip(QStringLiteral("最後に保存したまとめての変更を元に戻します"));
    bar->addWidget(ButtonChooseFolder);
    bar->addWidget(ButtonPlaces);
    bar->addStretch();
    bar->addWidget(ButtonSave);
    bar->addWidget(ButtonUndoSaved);
    layout->addLayout(bar);

    auto* split = new QSplitter(Qt::Horizontal, this);
    ListPhotos = named(new QListView(split), "ListPhotos");
    ListPhotos->setModel(Photos);
    ListPhotos->setViewMode(QListView::IconMode);
    ListPhotos->setIconSize(QSize(FolderPhotos::kThumbnailSide, FolderPhotos::kThumbnailSide));
    // Each grid cell is the thumbnail plus 24 pixels across and 28 down, room for spacing and the
    // elided name below.
    ListPhotos->setGridSize(QSize(FolderPhotos::kThumbnailSide + 24, FolderPhotos::kThumbnailSide + 28));
    ListPhotos->setResizeMode(QListView::Adjust);
    ListPhotos->setMovement(QListView::Static);
    ListPhotos->setUniformItemSizes(true);
    ListPhotos->setLayoutMode(QListView::Batched);
    ListPhotos->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListPhotos->setDragEnabled(true);
    // Thumbnails can only be dragged out of the list, onto the map view, which accepts only data
    // in the photo rows format.
    ListPhotos->setDragDropMode(QAbstractItemView::DragOnly);
    ListPhotos->setTextElideMode(Qt::ElideMiddle);
    ListPhotos->setWordWrap(false);
    WebFolderMap = new FolderMapView(host_.mapProfile(), split);
    split->addWidget(ListPhotos);
    split->addWidget(WebFolderMap);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    split->setSizes({440, 660});
    layout->addWidget(split, 1);
    LabelStatus = named(new QLabel(this), "LabelStatus");
    LabelStatus->setTextFormat(Qt::PlainText);
    layout->addWidget(LabelStatus);

    // Each action is added to the window with a window-wide shortcut, so Ctrl+Z, Ctrl+Y and
    // Ctrl+Shift+V work while the focus is in the list or in the map.
    auto action = [&](const char* name, const QString& text, QKeySequence keys) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
        return a;
    };
    ActionUndo = action("ActionUndo", QStringLiteral("元に戻す"), QKeySequence(Qt::CTRL | Qt::Key_Z));
    ActionRedo = action("ActionRedo", QStringLiteral("やり直す"), QKeySequence(Qt::CTRL | Qt::Key_Y));
    ActionPaste = action("ActionPaste", QStringLiteral("位置を貼り付け"),
                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
}

void FolderMapWindow::connectHandlers() {
    connect(ButtonChooseFolder, &QPushButton::clicked, this, Guarded([this] { chooseFolder(); }));
    connect(ButtonSave, &QPushButton::clicked, this, Guarded([this] { saveChanges(); }));
    connect(ButtonUndoSaved, &QPushButton::clicked, this, Guarded([this] { undoSavedGroup(); }));
    // The menu is rebuilt each time it opens, so the places and whether their items are enabled
    // match that moment.
    connect(ButtonPlaces->menu(), &QMenu::aboutToShow, this, [this] { showPlacesMenu(); });
    connect(ActionUndo, &QAction::triggered, Edits, &QUndoStack::undo);
    connect(ActionRedo, &QAction::triggered, Edits, &QUndoStack::redo);
    connect(ActionPaste, &QAction::triggered, this, Guarded([this] { pastePosition(); }));
    // indexChanged comes on each push, undo and redo, so the save button, undo and redo follow
    // every edit.
    connect(Edits, &QUndoStack::indexChanged, this, [this] { updateActions(); });
    connect(ListPhotos, &QListView::doubleClicked, this,
            Guarded([this](const QModelIndex& index) { openInMainWindow(index.row()); }));
    connect(ListPhotos->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        sendSelection();
        updateActions();
    });
    connect(Photos, &FolderPhotos::photoChanged, this, &FolderMapWindow::photoChanged);
    connect(reader_, &ThumbnailReader::batchRead, this, &FolderMapWindow::batchRead);
    connect(reader_, &ThumbnailReader::finished, this, [this] {
        reading_ = false;
        updateStatus();
        // The fit is done once per folder opened: here if the page is already loaded when the
        // reading ends, otherwise in mapLoaded, whichever comes last.
        if (mapReady_ && std::exchange(fitOnLoad_, false))
            callPage("fitPhotos", {});
    });
    // The cast relies on the page being the MapWebPage the FolderMapView constructor set.
    MapBridge* bridge = static_cast<MapWebPage*>(WebFolderMap->page())->bridge();
    connect(bridge, &MapBridge::picked, this, Guarded([this](double lat, double lon) {
        placeSelected({lat, lon}, QStringLiteral("地図で位置を指定"));
    }));
    connect(bridge, &MapBridge::photoChosen, this, [this](int row, bool add) {
        if (!isPhotoRow(row))
            return;
        // With add, the chosen photo joins the selection: {2, 5} and row 7 give {2, 5, 7}; without
        // it, only {7} is selected.
        QList<int> rows = add ? selectedRows() : QList<int>{};
        if (!rows.contains(row))
            rows << row;
        selectRows(rows);
        ListPhotos->scrollTo(Photos->index(row));
    });
    connect(bridge, &MapBridge::photoMoved, this, Guarded([this](int row, double lat, double lon) {
        if (isPhotoRow(row))
            movePhoto(row, {lat, lon});
    }));
    connect(WebFolderMap, &FolderMapView::photosDropped, this,
            Guarded([this](const QList<int>& rows, double lat, double lon) {
                // Dropped rows are checked against the current model; when none is in range the
                // selection is cleared and changePositions does nothing.
                QList<int> valid;
                for (int row : rows)
                    if (isPhotoRow(row))
                        valid << row;
                selectRows(valid);
                changePositions(valid, {lat, lon}, QStringLiteral("写真を地図にドロップ"));
            }));
    connect(WebFolderMap, &QWebEngineView::loadFinished, this, &FolderMapWindow::mapLoaded);
}

bool FolderMapWindow::OpenFolder(const QString& folder) {
    // On キャンセル, or a save that does not finish, the current folder stays and false is returned.
    if (!confirmLeave())
        return false;
    const QDir dir(folder);
    const QStringList names = PhotosOfFolder(dir);
    // The undo stack, marker icons and changed markers are all keyed by row, so they are cleared
    // before the rows come to mean another folder's photos.
    Edits->clear();
    markerIcons_.clear();
    changedMarkers_.clear();
    Photos->reset(dir.absolutePath(), names);
    setWindowTitle(QStringLiteral("フォルダーの地図 - ") + dir.absolutePath() + QStringLiteral("[*]"));
    // An empty folder is not marked as reading, so the status shows no loading note for it.
    reading_ = !names.isEmpty();
    fitOnLoad_ = true;
    reader_->read(dir.absolutePath(), names);
    // A loaded page is cleared here, and its markers follow as rows are read; with no address yet
    // the page starts loading, and mapLoaded sends everything; a page still loading or failed is
    // left alone.
    if (mapReady_) {
        callPage("clearPhotos", {});
        showTrack();
    } else if (WebFolderMap->url().isEmpty()) {
        WebFolderMap->setUrl(QUrl(QStringLiteral("geodot://map/folder.html")));
    }
    updateStatus();
    updateActions();
    return true;
}

void FolderMapWindow::chooseFolder() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("フォルダーを選択"), Photos->folder(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (!folder.isEmpty())
        OpenFolder(folder);
}

void FolderMapWindow::showPlacesMenu() {
    QMenu* menu = ButtonPlaces->menu();
    menu->clear();
    const QList<FolderMapHost::Place> places = host_.rememberedPlaces();
    if (places.isEmpty())
        menu->addAction(QStringLiteral("(登録地点はありません)"))->setEnabled(false);
    for (const FolderMapHost::Place& place : places) {
        // An ampersand is doubled so that it shows in the name instead of marking a shortcut key.
        QAction* item = menu->addAction(QString(place.name).replace(u'&', QStringLiteral("&&")));
        item->setEnabled(!selectedRows().isEmpty());
        // The place is captured by value, so the item uses the name and coordinates it had when
        // the menu was built.
        connect(item, &QAction::triggered, this, Guarded([this, place] {
            placeSelected({place.latitude, place.longitude},
                          QStringLiteral("登録地点「%1」に置く").arg(place.name));
        }));
    }
}

void FolderMapWindow::openInMainWindow(int row) {
    if (isPhotoRow(row))
        host_.openPhoto(Photos->pathOf(row));
}

bool FolderMapWindow::isPhotoRow(int row) const {
    return row >= 0 && row < Photos->rowCount();
}

QList<int> FolderMapWindow::selectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : ListPhotos->selectionModel()->selectedIndexes())
        rows << index.row();
    // Sorted so that edits and the page get ascending rows whatever order they were selected in.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void FolderMapWindow::selectRows(const QList<int>& rows) {
    QItemSelection selection;
    for (int row : rows)
        selection.select(Photos->index(row), Photos->index(row));
    ListPhotos->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // The current index moves to the first row without changing the selection (NoUpdate), so the
    // keyboard goes on from there.
    if (!rows.isEmpty())
        ListPhotos->selectionModel()->setCurrentIndex(Photos->index(rows.first()),
                                                      QItemSelectionModel::NoUpdate);
}

void FolderMapWindow::placeSelected(LatLon at, const QString& how) {
    const QList<int> rows = selectedRows();
    if (rows.isEmpty()) {
        LabelStatus->setText(QStringLiteral("位置を指定する写真を選んでください"));
        return;
    }
    changePositions(rows, at, how);
}

void FolderMapWindow::movePhoto(int row, LatLon at) {
    changePositions({row}, at, QStringLiteral("マーカーを移動"));
}

void FolderMapWindow::changePositions(const QList<int>& rows, LatLon at, const QString& how) {
    if (rows.isEmpty())
        return;
    // The undo text carries the count, as "マーカーを移動 (1枚)"; an empty list pushes nothing, so no
    // empty undo steps are made.
    Edits->push(new PositionEdit(*Photos, rows, at, QStringLiteral("%1 (%2枚)").arg(how).arg(rows.size())));
}

void FolderMapWindow::pastePosition() {
    const QString text = QApplication::clipboard()->text();
    const PositionText::Result p = PositionText::Parse(text.toStdU16String());
    // Text that is not a position leaves the selection as it was and shows the parser's reason.
    if (!p.ok()) {
        showPlainMessage(this, QMessageBox::Warning, windowTitle(),
                         QStringLiteral("クリップボードに位置がありません。\n") +
                             QString::fromStdString(p.reason));
        return;
    }
    placeSelected({p.latitude, p.longitude}, QStringLiteral("位置を貼り付け"));
}

void FolderMapWindow::batchRead(const QList<PhotoRead>& photos) {
    for (const PhotoRead& read : photos) {
        // A read row beyond the model's current rows is skipped.
        if (read.row >= Photos->rowCount())
            continue;
        // Icons are kept only for photos read with a position; a photo that gains one later gets
        // its icon from the thumbnail in markerOf.
        if (read.position)
            markerIcons_.insert(read.row, read.markerIcon);
        Photos->setRead(read.row, read.position, read.thumbnail);
    }
    updateStatus();
}

void FolderMapWindow::photoChanged(int row) {
    queueMarker(row);
    updateStatus();
    updateActions();
}

void FolderMapWindow::updateStatus() {
    int placed = 0, none = 0;
    for (const FolderPhoto& p : Photos->photos())
        (p.shown() ? placed : none) += p.read || p.pending ? 1 : 0;
    const int pending = Photos->pendingCount();
    QString text = QStringLiteral("%1枚: 位置あり %2、位置なし %3")
                       .arg(Photos->rowCount())
                       .arg(placed)
                       .arg(none);
    if (pending)
        text += QStringLiteral("、未保存の変更 %1").arg(pending);
    if (reading_)
        text += QStringLiteral("（読み込み中…）");
    LabelStatus->setText(text);
}

void FolderMapWindow::updateActions() {
    const bool pending = Photos->pendingCount() > 0;
    ButtonSave->setEnabled(pending);
    ActionUndo->setEnabled(Edits->canUndo());
    ActionRedo->setEnabled(Edits->canRedo());
    ActionPaste->setEnabled(!selectedRows().isEmpty());
    // Puts the asterisk into the title's [*] while anything is pending.
    setWindowModified(pending);
}

QJsonObject FolderMapWindow::markerOf(int row) const {
    const FolderPhoto& p = Photos->at(row);
    QJsonObject marker{{QStringLiteral("id"), row}, {QStringLiteral("name"), p.name},
                       {QStringLiteral("changed"), p.pending.has_value()}};
    const auto at = p.shown();
    if (!at)
        return marker;
    marker.insert(QStringLiteral("lat"), at->lat);
    marker.insert(QStringLiteral("lon"), at->lon);
    // The icon is made once per row and kept; an empty icon means the marker is sent without a
    // thumb.
    auto icon = markerIcons_.find(row);
    if (icon == markerIcons_.end())
        icon = markerIcons_.insert(row, MarkerIcon(p.thumbnail));
    if (!icon->isEmpty())
        marker.insert(QStringLiteral("thumb"), *icon);
    return marker;
}

void FolderMapWindow::queueMarker(int row) {
    changedMarkers_.insert(row);
    // Only the first row queued since the last send posts the call; later rows join the set, so
    // dropping 30 thumbnails sends one setPhotos with 30 markers.
    if (!std::exchange(markersQueued_, true))
        QMetaObject::invokeMethod(this, &FolderMapWindow::sendMarkers, Qt::QueuedConnection);
}

void FolderMapWindow::sendMarkers() {
    markersQueued_ = false;
    // The rows stay queued; mapLoaded adds every row anyway.
    if (!mapReady_)
        return; // all of them go once the page is loaded
    QJsonArray markers;
    QList<int> rows(changedMarkers_.begin(), changedMarkers_.end());
    std::sort(rows.begin(), rows.end());
    for (int row : rows)
        if (row < Photos->rowCount())
            markers.append(markerOf(row));
    changedMarkers_.clear();
    if (!markers.isEmpty())
        callPage("setPhotos", QJsonArray{QJsonValue(markers)});
}

void FolderMapWindow::showTrack() {
    if (mapReady_)
        callPage("setTrack", QJsonArray{QJsonValue(host_.track())});
}

void FolderMapWindow::sendSelection() {
    QJsonArray rows;
    for (int row : selectedRows())
        rows.append(row);
    // Sent even when empty, so the page clears its own selection.
    callPage("setSelection", QJsonArray{QJsonValue(rows)});
}

void FolderMapWindow::mapLoaded(bool ok) {
    // A failed load leaves mapReady_ false, so callPage and sendMarkers go on doing nothing.
    mapReady_ = ok;
    if (!ok) {
        LabelStatus->setText(QStringLiteral("地図を表示できません"));
        return;
    }
    callPage("clearPhotos", {});
    showTrack();
    // On load every row is queued and sent in one call, then the selection, then the fit if the
    // reading is already over.
    for (int row = 0; row < Photos->rowCount(); ++row)
        changedMarkers_.insert(row);
    sendMarkers();
    sendSelection();
    if (!reading_ && std::exchange(fitOnLoad_, false))
        callPage("fitPhotos", {});
}

void FolderMapWindow::callPage(const char* function, const QJsonArray& arguments) {
    if (!mapReady_)
        return;
    // The arguments go as compact JSON spread into the call: "setSelection" with [[2,5]] runs
    // geodotFolder.setSelection(...[[2,5]]), that is setSelection([2,5]); without geodotFolder
    // nothing is called.
    const QString list = QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact));
    WebFolderMap->page()->runJavaScript(QStringLiteral("window.geodotFolder && geodotFolder.%1(...%2);")
                                            .arg(QLatin1String(function), list));
}

bool FolderMapWindow::confirmLeave() {
    const int pending = Photos->pendingCount();
    if (pending == 0)
        return true;
    QMessageBox box(QMessageBox::Question, windowTitle(),
                    QStringLiteral("%1枚の写真の位置が保存されていません。保存しますか？").arg(pending),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("FolderMapLeave"));
    QPushButton* save = box.addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("保存しない"), QMessageBox::DestructiveRole);
    box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.exec();
    // True only when every pending photo was saved; a failed or stopped save keeps the user where
    // they were.
    if (box.clickedButton() == save)
        return saveChanges();
    if (box.clickedButton() == discard) {
        // The history is cleared so that redo cannot bring back the positions being dropped.
        Edits->clear();
        for (int row = 0; row < Photos->rowCount(); ++row)
            if (Photos->at(row).pending)
                Photos->setPending(row, std::nullopt);
        return true;
    }
    return false;
}

void FolderMapWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the close keeps the window open with its pending positions.
    if (confirmLeave())
        event->accept();
    else
        event->ignore();
}
