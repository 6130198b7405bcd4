// The folder map's group save, and the undo of a saved group.
#include "FolderMapWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QUndoStack>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "Exif.h"
#include "ExifDetails.h"
#include "FolderMapHost.h"
#include "GpsLog.h"
#include "MetadataJournal.h"
#include "PlainMessage.h"
#include "Progress.h"
#include "ServiceSettings.h"
#include "StatePaths.h"
#include "ThumbnailReader.h"

namespace {

// Photos saved with one group commit: a 中止 takes effect after at most this many.
constexpr std::size_t kPhotosPerCommit = 10;

// Opens the photo, keeps its metadata in the journal and puts `at` into its GPS block, ready to
// be written: a position given by hand, without the altitude of the place the photo had
// before. `more` fills further registers (the place name) once the position is in.
Exif::SaveRequest preparePlacement(const std::string& path, LatLon at, Exif::JournalGroup& journal,
                                   const std::function<void()>& more) {
    if (!Exif::OpenForEditing(path, /*forSaving*/ true))
        throw Exif::EngineError("JPEG ファイルではありません");
    journal.before(path, Exif::FmStream);
    GpsLog::Match match;
    match.lat = at.lat;
    match.lon = at.lon;
    match.alt = std::numeric_limits<double>::quiet_NaN();
    GpsLog::StoreMatch(match);
    ExifDetails::NewGpsStamp.reset();
    ExifDetails::NewGpsMethod = u"MANUAL";
    more();
    return Exif::GpsSaveRequest(path);
}

// The engine, lent by the main window for as long as the lease lives: given back however the
// work ends, an error included, so that the main window's photo is read again.
class EngineLease {
public:
    explicit EngineLease(FolderMapHost& host) : host_(host), held_(host.releaseEngine()) {}
    ~EngineLease() {
        if (held_)
            host_.restoreEngine();
    }
    EngineLease(const EngineLease&) = delete;
    EngineLease& operator=(const EngineLease&) = delete;
    // False when the user chose to stay with the main window's unsaved changes.
    bool held() const { return held_; }

private:
    FolderMapHost& host_;
    bool held_;
};

QString listed(const QStringList& names) {
    return names.isEmpty() ? QString() : QStringLiteral("\n  ") + names.join(QStringLiteral("\n  "));
}

} // namespace

bool FolderMapWindow::saveChanges() {
    QList<int> rows;
    for (int row = 0; row < Photos->rowCount(); ++row)
        if (Photos->at(row).pending)
            rows << row;
    if (rows.isEmpty())
        return true;
    std::optional<EngineLease> engine(std::in_place, host_);
    if (!engine->held())
        return false;
    Exif::JournalGroup journal(JournalFolder().toStdString(),
                               QStringLiteral("%1 の位置の保存 (フォルダーの地図)").arg(Photos->folder()).toStdString());
    Progress progress(QStringLiteral("写真を保存しています…"), "ProgressFolderSave", rows.size(), 0, this);
    // With the setting on, each photo takes the place name of its new position, asked before the
    // photo is opened; a name that cannot be had leaves the photo its own and is told after.
    const ServiceSettings services = host_.serviceSettings();
    GpsLog::MissingPlaceNames unnamed;
    QStringList failed;
    int done = 0;
    bool cancelled = false;
    for (qsizetype first = 0; first < rows.size() && !cancelled; first += kPhotosPerCommit) {
        const QList<int> chunk = rows.mid(first, kPhotosPerCommit);
        std::vector<Exif::SaveRequest> requests;
        QList<int> prepared;
        std::vector<std::string> unnamedWhy; // by request: why it keeps its own name, if it does
        for (int row : chunk) {
            const QString name = Photos->at(row).name;
            const LatLon at = *Photos->at(row).pending;
            std::optional<Places::PlaceName> place;
            std::string why;
            if (services.autoPlaceName) {
                // Shown from the start of the wait, which may be long, with its 中止.
                progress.setValue(done);
                progress.setLabelText(QStringLiteral("地名を調べています… %1").arg(name));
                place = host_.placeNameAt(at.lat, at.lon, [&] { return progress.wasCanceled(); }, why);
                if (progress.wasCanceled()) {
                    cancelled = true;
                    break;
                }
            }
            progress.setLabelText(QStringLiteral("写真を保存しています… %1").arg(name));
            try {
                const std::string path = Photos->pathOf(row).toStdString();
                std::string keptWhy;
                requests.push_back(preparePlacement(path, at, journal, [&] {
                    if (services.autoPlaceName)
                        keptWhy = GpsLog::StorePlaceAnswer(place, why, services.xmpPlaceFields);
                }));
                prepared << row;
                unnamedWhy.push_back(keptWhy);
            } catch (const std::exception& e) {
                failed << QStringLiteral("%1 (%2)").arg(name, QString::fromUtf8(e.what()));
            }
        }
        const std::vector<Exif::SaveResult> results = Exif::SaveFiles(requests);
        for (std::size_t i = 0; i < results.size(); ++i) {
            const int row = prepared[qsizetype(i)];
            if (results[i].error.empty()) {
                journal.after(requests[i].path, results[i].written);
                Photos->setSaved(row);
                if (!unnamedWhy[i].empty())
                    unnamed.add(unnamedWhy[i]);
            } else {
                failed << QStringLiteral("%1 (%2)").arg(Photos->at(row).name,
                                                        QString::fromStdString(results[i].error));
            }
        }
        done += int(chunk.size());
        progress.setValue(done);
        // The dialog handles events only once it has shown: a 中止 pressed meanwhile counts now.
        QCoreApplication::processEvents();
        cancelled = cancelled || progress.wasCanceled();
    }
    progress.close();
    // The photos are saved whether or not the journal can be written; without it they cannot
    // be taken back with 元に戻す, which the user is told.
    QString unrecorded;
    try {
        journal.commit();
    } catch (const std::exception& e) {
        unrecorded = QStringLiteral("元に戻すための記録を保存できませんでした: ") + QString::fromUtf8(e.what());
    }
    engine.reset();
    // What was saved is taken back with 元に戻す now; what is left stays pending.
    Edits->clear();
    updateActions();
    const QString namesMissing = QString::fromStdString(unnamed.summary());
    if (!failed.isEmpty() || !unrecorded.isEmpty()) {
        QStringList said;
        if (!failed.isEmpty())
            said << QStringLiteral("保存できなかった写真があります (%1枚):").arg(failed.size()) +
                        listed(failed);
        if (!unrecorded.isEmpty())
            said << unrecorded;
        if (!namesMissing.isEmpty())
            said << namesMissing;
        showPlainMessage(this, QMessageBox::Warning, windowTitle(), said.join(QStringLiteral("\n\n")));
    } else {
        QStringList said;
        if (cancelled && Photos->pendingCount())
            said << QStringLiteral("中止しました。%1枚は保存されていません。").arg(Photos->pendingCount());
        if (!namesMissing.isEmpty())
            said << namesMissing;
        if (!said.isEmpty())
            LabelStatus->setText(said.join(QString()));
    }
    return failed.isEmpty() && Photos->pendingCount() == 0;
}

void FolderMapWindow::undoSavedGroup() {
    const std::string folder = JournalFolder().toStdString();
    const std::optional<Exif::JournalSummary> last = Exif::LastJournalGroup(folder);
    if (!last) {
        showPlainMessage(this, QMessageBox::Information, windowTitle(),
                         QStringLiteral("元に戻せる保存はありません。"));
        return;
    }
    QMessageBox ask(QMessageBox::Question, windowTitle(),
                    QStringLiteral("「%1」(%2枚) を元に戻しますか？")
                        .arg(QString::fromStdString(last->title))
                        .arg(last->photos),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setObjectName(QStringLiteral("FolderMapUndoSaved"));
    ask.setTextFormat(Qt::PlainText);
    if (ask.exec() != QMessageBox::Yes)
        return;
    Exif::UndoOutcome outcome;
    {
        const EngineLease engine(host_);
        if (!engine.held())
            return;
        outcome = Exif::UndoJournalGroup(folder, last->id);
    }
    const auto texts = [](const std::vector<std::string>& items) {
        QStringList out;
        for (const std::string& item : items)
            out << QString::fromStdString(item);
        return out;
    };
    const QStringList leftAlone = texts(outcome.leftAlone), warnings = texts(outcome.warnings);
    // The positions now in the files of the folder shown (the group may be another folder's).
    QHash<QString, int> rowOf;
    for (int row = 0; row < Photos->rowCount(); ++row)
        rowOf.insert(Photos->pathOf(row), row);
    for (const std::string& path : outcome.restored) {
        const QString restored = QFileInfo(QString::fromStdString(path)).absoluteFilePath();
        if (const auto row = rowOf.constFind(restored); row != rowOf.constEnd()) {
            const PhotoRead read = ReadPhoto(restored, *row);
            Photos->setRead(*row, read.position, Photos->at(*row).thumbnail);
        }
    }
    QString text = QStringLiteral("%1枚を元に戻しました。").arg(outcome.restored.size());
    if (!leftAlone.isEmpty())
        text += QStringLiteral("\n別のプログラムが変更したなどの理由で、そのままにした写真 (%1枚):")
                    .arg(leftAlone.size()) +
                listed(leftAlone);
    if (!warnings.isEmpty())
        text += QStringLiteral("\n") + warnings.join(u'\n');
    showPlainMessage(this,
                     leftAlone.isEmpty() && warnings.isEmpty() ? QMessageBox::Information
                                                              : QMessageBox::Warning,
                     windowTitle(), text);
}
