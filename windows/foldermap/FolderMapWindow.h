#pragma once

// フォルダーの地図: the photos of one folder as thumbnails beside a map with a marker for each
// photo that has a position. Several photos are placed at once (by a click on the map, a
// pasted position, a remembered place or a drop of their thumbnails), a marker is dragged to
// move its photo; the changes wait, marked, until 保存 writes them as one group, and can be
// taken back before (Ctrl+Z, Ctrl+Y) and, once saved, with 元に戻す.

#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QWidget>

#include <optional>

#include "FolderPhotos.h"
#include "ThumbnailReader.h"

class FolderMapHost;
class FolderMapView;
class QAction;
class QLabel;
class QListView;
class QPushButton;
class QToolButton;
class QUndoStack;

class FolderMapWindow : public QWidget {
    Q_OBJECT

public:
    explicit FolderMapWindow(FolderMapHost& host, QWidget* parent = nullptr);
    ~FolderMapWindow() override;

    // Shows the photos of `folder`, after the pending changes of the one shown were saved or let
    // go; false when the user stayed.
    bool OpenFolder(const QString& folder);

    FolderPhotos* Photos = nullptr;
    QListView* ListPhotos = nullptr;
    FolderMapView* WebFolderMap = nullptr;
    QPushButton *ButtonChooseFolder = nullptr, *ButtonSave = nullptr, *ButtonUndoSaved = nullptr;
    QToolButton* ButtonPlaces = nullptr;
    QLabel* LabelStatus = nullptr;
    QAction *ActionUndo = nullptr, *ActionRedo = nullptr, *ActionPaste = nullptr;
    QUndoStack* Edits = nullptr;

    // The selected photos' rows, in order.
    QList<int> selectedRows() const;
    void selectRows(const QList<int>& rows);
    // Every selected photo takes the position, as one change that Ctrl+Z takes back.
    void placeSelected(LatLon at, const QString& how);
    // One photo takes the position (its marker dragged there).
    void movePhoto(int row, LatLon at);
    // The position on the clipboard, for the selected photos.
    void pastePosition();
    // Writes every pending change as one group, with a progress and 中止; photos not reached
    // keep their bytes and their pending change. With the setting on, each photo takes the
    // place name of its position as well; the status says how many could not and why. False
    // when not all were saved.
    bool saveChanges();
    // Takes back the newest saved group change (this window's or a log's folder apply) after
    // asking; photos another program changed since are left alone and named.
    void undoSavedGroup();
    // Draws the host's GPS log track anew (a log was loaded).
    void showTrack();
    // Before the pending changes are left: 保存 / 保存しない / キャンセル; true to go on.
    bool confirmLeave();
    // The map page has loaded (for tests).
    bool mapReady() const { return mapReady_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildLayout();
    void connectHandlers();
    void chooseFolder();
    void showPlacesMenu();
    void openInMainWindow(int row);
    // A row the page or a drop names is one of the folder's photos (they come from outside).
    bool isPhotoRow(int row) const;
    // Sets the pending positions of rows, as one undoable step named `how`.
    void changePositions(const QList<int>& rows, LatLon at, const QString& how);
    void batchRead(const QList<PhotoRead>& photos);
    void photoChanged(int row);
    void updateStatus();
    void updateActions();
    // What the map draws, sent in one call once the changes of this turn of the event loop are
    // in.
    void queueMarker(int row);
    void sendMarkers();
    void sendSelection();
    void mapLoaded(bool ok);
    void callPage(const char* function, const QJsonArray& arguments);
    QJsonObject markerOf(int row) const;

    FolderMapHost& host_;
    ThumbnailReader* reader_ = nullptr;
    // Small thumbnails for the markers, as data: addresses, by row: made by the reader for the
    // photos read with a position, here for one placed later.
    mutable QHash<int, QString> markerIcons_;
    QSet<int> changedMarkers_;
    bool markersQueued_ = false;
    bool mapReady_ = false;
    bool fitOnLoad_ = true;
    bool reading_ = false;
};
