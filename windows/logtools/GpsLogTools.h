#pragma once

// Positions from GPS logs in the window: logs loaded from the file menu, the open photo's
// position from them when its time matches (in its GPS fields when it has none, beside its own
// when it has one), a dialog for the camera's zone and clock error, and the logs applied to
// every photo of the open photo's folder.

#include <QDir>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "GpsLog.h"
#include "GpsLogHost.h"

class IniFile;
class QAction;
class QDialog;
class QJsonArray;
class QLabel;
class QPushButton;
class QWidget;

class GpsLogTools : public QObject {
    Q_OBJECT

  public:
    // Adds its items to the host window's file menu and its label and button to the status
    // bar; a child of that window.
    explicit GpsLogTools(std::unique_ptr<GpsLogHost> host);
    ~GpsLogTools() override;

    QAction *MM_FL = nullptr, *MM_FZ = nullptr, *MM_FA = nullptr;
    // Says where the GPS fields came from, or why the log gave nothing for the photo.
    QLabel* LabelGpsLog = nullptr;
    // Shown while the photo keeps its own position and the log has another: puts the log's
    // into the fields.
    QPushButton* ButtonUseLogPosition = nullptr;

    // The zone and the camera's clock error, kept in the settings file.
    void readSettings(const IniFile& ini);
    void writeSettings(IniFile& ini) const;

    // Reads the logs into the track (replacing it); the messages of the logs that failed or had
    // lines skipped, one line each, empty when all were read cleanly. Large logs show a progress
    // with 中止, which keeps the track as it was and says nothing.
    QString loadLogs(const QStringList& paths);
    // Loads the logs and says in a message box what was wrong with them, as 「GPSログを読み込む」
    // does with the files chosen.
    void openLogs(const QStringList& paths);
    // The zone ("+09:00", "Asia/Tokyo", empty for the computer's) and camera clock error; an
    // EngineError for an unknown zone.
    void setTiming(const QString& zone, double cameraErrorSeconds);
    QString zoneText() const { return zoneText_; }
    double cameraErrorSeconds() const;
    // What the time dialog shows for the open photo: its clock, the zone, the UTC instant and
    // the distance in time to the nearest log point.
    QString timeReport(const GpsLog::Timing& timing) const;
    // Matches the open photo's time against the track. A photo without a position gets the
    // log's in its GPS fields; a photo with one keeps it, and the log's is shown beside it with
    // ButtonUseLogPosition to take it. Whether the track matched the photo.
    bool photoOpened();
    // Puts the log's position for the open photo into the GPS fields (altitude empty when the
    // log has none), to be applied with 更新.
    void useLogPosition();
    // Forgets the log's position for the photo: no marker, no button.
    void clearLogPosition();

    // What a folder holds for the track, read before anything is written: the JPEG names by
    // what placing would do to them.
    struct FolderPlan {
        QDir folder;
        QStringList toPlace;   // matched, without a position of their own
        QStringList placed;    // matched, with a position of their own
        QStringList unmatched; // no log point near their time
        QStringList failed;    // "name (reason)": not read, or without a date
        // Where the log places each matched photo, by name.
        QHash<QString, GpsLog::Match> matches;
        bool cancelled = false;
    };
    // Reads every JPEG of the open photo's folder, with a cancellable progress dialog. The
    // engine holds the last photo read afterwards.
    FolderPlan planFolder();
    struct FolderResult {
        QStringList written; // "name" or "name (what the save left undone)"
        QStringList kept;    // with a position of their own, not touched
        QStringList unmatched;
        QStringList failed;
        // How many written photos kept their own place name and why, in one line; empty when
        // every one took its name, or names are not filled.
        QString namesMissing;
        bool cancelled = false;
    };
    // Writes the track's position into the planned photos (those with a position of their own
    // only without `keepPlaced`), with the place name of the position when the settings ask for
    // it, with a cancellable progress dialog, then reads the open photo again.
    FolderResult applyToFolder(const FolderPlan& plan, bool keepPlaced);
    // The summary of a folder placed: the counts, and the names in a list that scrolls, in a
    // dialog no larger than the screen.
    QDialog* summaryDialog(const FolderResult& result, QWidget* parent) const;

    const GpsLog::Track& track() const { return track_; }
    // The track as the map draws it: lines of [lat, lon] pairs, thinned to what a browser
    // draws at once.
    QJsonArray trackLines() const;
    const GpsLog::Timing& timing() const { return timing_; }

  signals:
    // Logs were loaded: trackLines() has changed.
    void trackChanged();

  private:
    void MM_FLClick();
    void MM_FZClick();
    void MM_FAClick();
    void updateActions();
    void drawTrack();
    // Asks before a folder is placed; nullopt when the user declines, else whether photos
    // with a position of their own are kept.
    std::optional<bool> confirmFolder(const FolderPlan& plan);

    std::unique_ptr<GpsLogHost> host_;
    GpsLog::Track track_;
    GpsLog::Timing timing_;
    QString zoneText_;
    // The track's position for the open photo, when it matched.
    std::optional<GpsLog::Match> logMatch_;
};
