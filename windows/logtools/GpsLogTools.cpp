/*
 * Adds the GPS log tools to a photo window through the GpsLogHost it owns: loading logs into one
 * track, setting the time zone and camera clock error, and writing matched positions into the
 * photos of the open photo's folder. loadLogs builds a track, draws it and matches it against the
 * open photo. photoOpened finds the log position at the photo's capture instant and either fills
 * the GPS fields at once or offers it beside the photo's own position. The folder tool runs
 * confirmLeave, planFolder, confirmFolder, applyToFolder and summaryDialog in that order, and
 * reads the open photo again whether the user cancels or writes. track_, timing_ and logMatch_ are
 * the state these steps share; timing is kept in one ini section.
 */
#include "GpsLogTools.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "BusyCursor.h"
#include "Exif.h"
#include "MetadataJournal.h"
#include "FieldValues.h"
#include "IniFile.h"
#include "PhotoFolder.h"
#include "PlainMessage.h"
#include "Progress.h"
#include "ServiceSettings.h"
#include "StatePaths.h"

using namespace std::chrono;

namespace {

// The ini section that holds both TimeZone and CameraError.
constexpr char kSettingsSection[] = "GPSLOG";

// Ten years either way: a camera further off has lost its date, and the milliseconds stay far
// inside 64 bits.
constexpr double kLargestCameraError = 10 * 366 * 86400.0;

// A track counts as loaded with waypoints alone, even when it has no track points.
bool hasPoints(const GpsLog::Track& track) {
    return !track.points.empty() || !track.waypoints.empty();
}

QString dateTimeText(GpsLog::Time t) {
    // Splitting at the day's floor keeps the time of day non-negative for instants before the
    // epoch too. Milliseconds are dropped from the text: 21:00:15.500 prints as "21:00:15".
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<GpsLog::Milliseconds> time{t - day};
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(int(ymd.year()), 4, 10, QChar(u'0'))
        .arg(unsigned(ymd.month()), 2, 10, QChar(u'0'))
        .arg(unsigned(ymd.day()), 2, 10, QChar(u'0'))
        .arg(time.hours().count(), 2, 10, QChar(u'0'))
        .arg(time.minutes().count(), 2, 10, QChar(u'0'))
        .arg(time.seconds().count(), 2, 10, QChar(u'0'));
}

QString offsetText(seconds offset) {
    // The sign is taken from the offset and the digits from its size in whole minutes. -5400 s is
    // 90 minutes and prints "-01:30"; leftover seconds are dropped.
    const auto minutesAll = std::abs(offset.count()) / 60;
    // A QChar: a bare char16_t would be taken as a number and print its code.
    return QStringLiteral("%1%2:%3")
        .arg(QChar(offset.count() < 0 ? u'-' : u'+'))
        .arg(minutesAll / 60, 2, 10, QChar(u'0'))
        .arg(minutesAll % 60, 2, 10, QChar(u'0'));
}

// A time gap as people read it: "6 時間 42 分", "1 日 3 時間", "40 秒"; seconds only under a
// minute.
QString gapText(GpsLog::Milliseconds gap) {
    // Rounded to whole seconds with the sign dropped, so a gap before or after the photo reads the
    // same.
    const long long total = std::llround(std::fabs(double(gap.count())) / 1000);
    if (total < 60)
        return QStringLiteral("%1 秒").arg(total);
    // Rounds to the nearest minute. 24150 s (6 h 42 min 30 s) gives (24150 + 30) / 60 = 403
    // minutes, "6 時間 43 分". Zero parts are left out, so 3600 s reads "1 時間".
    const long long minutesAll = (total + 30) / 60;
    const long long d = minutesAll / 1440, h = minutesAll / 60 % 24, m = minutesAll % 60;
    QStringList parts;
    if (d > 0)
        parts << QStringLiteral("%1 日").arg(d);
    if (h > 0)
        parts << QStringLiteral("%1 時間").arg(h);
    if (m > 0)
        parts << QStringLiteral("%1 分").arg(m);
    return parts.join(u' ');
}

QString matchKindText(const GpsLog::Match& m) {
    return m.kind == GpsLog::MatchKind::Interpolated ? QStringLiteral("補間")
                                                     : QStringLiteral("最も近い点");
}

QString distanceText(double metres) {
    // Under 1000 m in whole metres, otherwise in km with one decimal: 1530 m reads "1.5 km".
    return metres < 1000 ? QStringLiteral("%1 m").arg(qRound(metres))
                         : QStringLiteral("%1 km").arg(metres / 1000, 0, 'f', 1);
}

// The camera's clock error in seconds as typed; an empty field is none. An EngineError that
// says in the user's words what is wrong with the text.
double cameraErrorIn(const QString& text) {
    const QString typed = text.trimmed();
    // An empty field means no clock error.
    if (typed.isEmpty())
        return 0;
    double value = 0;
    try {
        value = numberIn(typed);
    } catch (const std::exception&) {
        throw Exif::EngineError(
            QStringLiteral("カメラの時計の進み「%1」を数値として読めません").arg(typed).toStdString());
    }
    // The negated form also turns away NaN, because every comparison with NaN is false.
    if (!(std::fabs(value) <= kLargestCameraError))
        throw Exif::EngineError(QStringLiteral("カメラの時計の進み「%1」が大きすぎます (10 年以内)")
                                    .arg(typed)
                                    .toStdString());
    return value;
}

QString listed(const QStringList& items) {
    // Each item on its own indented line after a newline; an empty list gives an empty string.
    return items.isEmpty() ? QString()
                           : QStringLiteral("\n  ") + items.join(QStringLiteral("\n  "));
}

} // namespace

GpsLogTools::GpsLogTools(std::unique_ptr<GpsLogHost> host)
    : QObject(host->window()), host_(std::move(host)) {
    QMainWindow* form = host_->window();
    // Each action is parented to the window and placed by the host in its file menu. Its object
    // name lets it be found by name.
    auto item = [&](const char* name, const QString& caption, void (GpsLogTools::*handler)()) {
        auto* action = new QAction(caption, form);
        action->setObjectName(QString::fromLatin1(name));
        host_->addFileMenuItem(action);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    MM_FL = item("MM_FL", QStringLiteral("GPSログを読み込む… (&G)"), &GpsLogTools::MM_FLClick);
    MM_FZ = item("MM_FZ", QStringLiteral("撮影時刻の補正… (&T)"), &GpsLogTools::MM_FZClick);
    MM_FA = item("MM_FA", QStringLiteral("フォルダーの写真にログを適用… (&A)"),
                 &GpsLogTools::MM_FAClick);
    LabelGpsLog = new QLabel(form);
    LabelGpsLog->setObjectName(QStringLiteral("LabelGpsLog"));
    LabelGpsLog->setTextFormat(Qt::PlainText);
    // A long text is cut at the window's edge rather than widening the window.
    LabelGpsLog->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The stretch of 1 gives the label the status bar's spare width.
    form->statusBar()->addWidget(LabelGpsLog, 1);
    ButtonUseLogPosition = new QPushButton(QStringLiteral("ログの位置を使う"), form);
    ButtonUseLogPosition->setObjectName(QStringLiteral("ButtonUseLogPosition"));
    // Stays hidden until photoOpened finds a log position beside a position the photo already
    // holds.
    ButtonUseLogPosition->hide();
    form->statusBar()->addWidget(ButtonUseLogPosition);
    connect(ButtonUseLogPosition, &QPushButton::clicked, this, &GpsLogTools::useLogPosition);
    // No track is loaded yet, so the folder item starts disabled.
    updateActions();
}

GpsLogTools::~GpsLogTools() = default;

void GpsLogTools::readSettings(const IniFile& ini) {
    const QString zone = QString::fromStdString(ini.ReadString(kSettingsSection, "TimeZone", ""));
    double error = ini.ReadFloat(kSettingsSection, "CameraError", 0);
    // A stored error that is out of range or NaN is taken as none.
    if (!(std::fabs(error) <= kLargestCameraError))
        error = 0;
    try {
        setTiming(zone, error);
    } catch (const std::exception&) {
        // A zone this computer does not know (the file came from another): the computer's own.
        setTiming(QString(), error);
    }
}

void GpsLogTools::writeSettings(IniFile& ini) const {
    // Erasing first leaves the section holding only the two keys written below.
    ini.EraseSection(kSettingsSection);
    ini.WriteString(kSettingsSection, "TimeZone", zoneText_.toStdString());
    // Stored in seconds from the milliseconds kept, so 1.5 s reads back as 1500 ms.
    ini.WriteFloat(kSettingsSection, "CameraError", cameraErrorSeconds());
}

void GpsLogTools::updateActions() {
    // The folder tool needs a track and an open photo, because the folder it works on is that
    // photo's.
    MM_FA->setEnabled(hasPoints(track_) && !host_->photoPath().isEmpty());
}

QString GpsLogTools::loadLogs(const QStringList& paths) {
    BusyCursor busy;
    GpsLog::Track track;
    QStringList problems;
    // A large log takes a while: the progress over the bytes of all the logs shows after half
    // a second, and 中止 keeps the track loaded before.
    constexpr int kSteps = 1000;
    // total counts only regular files, each capped at kLargestLogBytes. before adds each file once
    // it is done, so the fraction spans all the logs. Two 1 MB logs, half a megabyte into the
    // second: (1 + 0.5) / 2 of 1000 gives step 750.
    double total = 0, before = 0;
    for (const QString& path : paths)
        if (const QFileInfo file(path); file.isFile())
            total += double(std::min<qint64>(file.size(), qint64(GpsLog::kLargestLogBytes)));
    Progress progress(QStringLiteral("GPSログを読み込んでいます…"), "ProgressGpsLogRead", kSteps,
                      500, host_->window());
    const GpsLog::ReadProgress reading = [&](std::uint64_t read, std::uint64_t) {
        if (total > 0)
            progress.setValue(std::min(kSteps - 1, int(kSteps * (before + double(read)) / total)));
        // False after 中止; the loading then ends through LogCancelled, caught below.
        return !progress.wasCanceled();
    };
    for (const QString& path : paths) {
        const QFileInfo file(path);
        const QString name = file.fileName();
        progress.setLabelText(QStringLiteral("GPSログを読み込んでいます… %1").arg(name));
        // Said here rather than by the system's error text, which may not be Japanese.
        if (!file.exists()) {
            problems << QStringLiteral("「%1」を読み込めません: ファイルがありません").arg(name);
            continue;
        }
        // A directory exists but is not a file, so it skips this check and reaches AddLog, whose
        // error is listed.
        if (file.isFile() && !file.isReadable()) {
            problems << QStringLiteral("「%1」を読み込めません: 読み取りが許可されていません").arg(name);
            continue;
        }
        try {
            // Every log adds into the same local track, so their points end up in one track.
            // track_ is not touched until all of them are read.
            const GpsLog::LogSummary& log = GpsLog::AddLog(track, path.toStdString(), reading);
            if (log.skipped > 0)
                problems << QStringLiteral(
                                "「%1」: %2 点を読み込み、壊れた %3 行・要素を読み飛ばしました。")
                                .arg(name)
                                .arg(log.points)
                                .arg(log.skipped);
            if (!log.problem.empty())
                problems << QStringLiteral("「%1」: 途中で読み込みを終えました (%2)")
                                .arg(name, QString::fromStdString(log.problem));
            if (log.waypointsLeftOut > 0)
                problems << QStringLiteral("「%1」: ウェイポイント %2 個は使いません (トラックがあるため)")
                                .arg(name)
                                .arg(log.waypointsLeftOut);
        } catch (const GpsLog::LogCancelled&) {
            // 中止 drops even the logs already read in this call. No problems are shown, and track_
            // and the map stay as they were.
            return QString();
        } catch (const std::exception& e) {
            // The engine names the file by its whole path; the list names it once, shortly.
            QString reason = QString::fromUtf8(e.what());
            // The engine's message quotes the whole path; that quote becomes このファイル, and the line
            // starts with the short name instead.
            reason.replace(QStringLiteral("「%1」").arg(path), QStringLiteral("このファイル"));
            problems << QStringLiteral("「%1」を読み込めません: %2").arg(name, reason);
        }
        // before also grows for files that failed, so the progress of later files stays
        // proportional to their bytes.
        if (file.isFile())
            before += double(std::min<qint64>(file.size(), qint64(GpsLog::kLargestLogBytes)));
    }
    progress.close();
    // A load that yields no points leaves the earlier track and map in place, while its problems
    // are still reported.
    const bool loaded = hasPoints(track);
    if (loaded) {
        track_ = std::move(track);
        drawTrack();
    }
    updateActions();
    // The map stays at the open photo when the log matches it, else it shows the whole track.
    const bool matched = !host_->photoPath().isEmpty() && photoOpened();
    if (loaded && !matched)
        host_->fitTrack();
    return problems.join(u'\n');
}

QJsonArray GpsLogTools::trackLines() const {
    // A browser draws a few thousand points at once; a day's log at one point a second
    // is thinned to that.
    constexpr std::size_t kDrawnPoints = 5000;
    QJsonArray lines;
    // Track points and waypoints are turned into lines separately. Each line is an array of [lat,
    // lon] pairs, the shape showTrack takes.
    for (const auto* points : {&track_.points, &track_.waypoints})
        for (const auto& line : GpsLog::TrackLines(*points, timing_.maxGap, kDrawnPoints)) {
            QJsonArray drawn;
            for (const GpsLog::Point& p : line)
                drawn.append(QJsonArray{p.lat, p.lon});
            lines.append(drawn);
        }
    return lines;
}

void GpsLogTools::drawTrack() {
    host_->showTrack(trackLines());
    // Whoever listens learns that the drawn track was replaced.
    emit trackChanged();
}

void GpsLogTools::setTiming(const QString& zone, double cameraErrorSeconds) {
    const QString text = zone.trimmed();
    // Parse can throw, and readSettings relies on that. When it does, nothing has been assigned
    // yet, so zone, error and text all keep their old values.
    timing_.zone = text.isEmpty() ? GpsLog::Zone::Local() : GpsLog::Zone::Parse(text.toStdString());
    // Rounded to whole milliseconds: 1.2345 s becomes 1235 ms.
    timing_.cameraError = GpsLog::Milliseconds{std::llround(cameraErrorSeconds * 1000)};
    zoneText_ = text;
}

double GpsLogTools::cameraErrorSeconds() const {
    return double(timing_.cameraError.count()) / 1000;
}

// Works from the timing passed in rather than timing_, so the time dialog can preview what is
// typed before OK.
QString GpsLogTools::timeReport(const GpsLog::Timing& timing) const {
    const QString zoneProblem = timing.zone.problem().empty()
                                    ? QString()
                                    : QString::fromStdString(timing.zone.problem()) + QStringLiteral("\n");
    const auto instant = GpsLog::InstantOfPhoto(timing.zone, timing.cameraError);
    // Without a capture time from the open photo, only the zone's problem and this line are
    // reported.
    if (!instant)
        return zoneProblem + QStringLiteral("開いている写真に撮影日時がありません。");
    QString report = zoneProblem + QStringLiteral("カメラの時計: %1 (%2%3)\n撮影時刻 (UTC): %4")
                         .arg(dateTimeText(instant->camera), offsetText(instant->utcOffset),
                              instant->offsetFromPhoto ? QStringLiteral("、写真の記録") : QString(),
                              dateTimeText(instant->utc));
    const GpsLog::Match m = GpsLog::MatchTrack(track_, instant->utc, timing.maxGap);
    // The gap line appears only when the match reports a distance to the nearest point.
    if (m.distance)
        report += QStringLiteral("\nログの最も近い点との差: %1").arg(gapText(*m.distance));
    return report;
}

void GpsLogTools::clearLogPosition() {
    // Forgetting the match comes first, so useLogPosition does nothing until a new match is found;
    // the empty caption takes the log marker away.
    logMatch_.reset();
    LabelGpsLog->setToolTip(QString());
    ButtonUseLogPosition->hide();
    host_->showLogMarker(0, 0, QString());
}

// Called for each photo opened and after timing or track changes. It returns true only when a log
// position was found for this photo.
bool GpsLogTools::photoOpened() {
    updateActions();
    clearLogPosition();
    if (!hasPoints(track_))
        return false;
    const auto instant = GpsLog::InstantOfPhoto(timing_.zone, timing_.cameraError);
    if (!instant) {
        LabelGpsLog->setText(QStringLiteral("GPSログ: 写真に撮影日時がありません"));
        return false;
    }
    const GpsLog::Match m = GpsLog::MatchTrack(track_, instant->utc, timing_.maxGap);
    // m.time names the instant that was looked up, so the user can see which time found no points.
    if (m.kind == GpsLog::MatchKind::None) {
        LabelGpsLog->setText(QStringLiteral("GPSログ: 撮影時刻 %1 UTC の近くに点がありません")
                                 .arg(dateTimeText(m.time)));
        return false;
    }
    logMatch_ = m;
    // A position the photo holds is the user's or the camera's: the log's waits beside it.
    if (const std::optional<Xmp::Copy> own = Exif::GpsPositionOfTables()) {
        const double metres = Exif::DistanceInMetres(own->latitude, own->longitude, m.lat, m.lon);
        host_->showLogMarker(m.lat, m.lon, QStringLiteral("GPSログの位置"));
        // Short enough for the status bar beside the button; the tool tip has the date.
        const QString text = QStringLiteral("ログの位置: %1, %2 (%3、%4 UTC、写真から %5)。"
                                            "写真の位置はそのまま");
        const auto say = [&](const QString& when, int decimals) {
            return text.arg(m.lat, 0, 'f', decimals)
                .arg(m.lon, 0, 'f', decimals)
                .arg(matchKindText(m), when, distanceText(metres));
        };
        // mid(11) drops the "YYYY-MM-DD " part, so "2024-05-01 21:00:15" shows as "21:00:15". The
        // status bar gets five decimals; the tool tip gets six and the date.
        LabelGpsLog->setText(say(dateTimeText(m.time).mid(11), 5));
        LabelGpsLog->setToolTip(say(dateTimeText(m.time), 6));
        ButtonUseLogPosition->show();
        return true;
    }
    // The photo has no position, so the fields are filled at once. The button stays hidden, which
    // keeps useLogPosition from setting its own text, and the label set next replaces it.
    useLogPosition();
    LabelGpsLog->setText(QStringLiteral("GPSログから (%1、%2 UTC)")
                             .arg(matchKindText(m), dateTimeText(m.time)));
    return true;
}

void GpsLogTools::useLogPosition() {
    // Does nothing without a match, for example after clearLogPosition.
    if (!logMatch_)
        return;
    const GpsLog::Match m = *logMatch_;
    // A log without an altitude gives none: what the field held belongs to another place.
    host_->fillPosition(m.lat, m.lon, m.alt);
    // 更新 stamps the GPS time with the photo's instant and names the log as the source.
    ExifDetails::NewGpsStamp = m.time;
    ExifDetails::NewGpsMethod = u"GPS";
    // The main marker is at the log's position now.
    host_->showLogMarker(0, 0, QString());
    // Only a press of the button gets here with it visible; the call from photoOpened leaves the
    // label to its caller.
    if (!ButtonUseLogPosition->isHidden()) {
        ButtonUseLogPosition->hide();
        LabelGpsLog->setText(QStringLiteral("GPSログの位置を入力欄に入れました (%1、%2 UTC)。"
                                            "「更新」で適用します")
                                 .arg(matchKindText(m), dateTimeText(m.time)));
    }
}

// Sorts every photo of the open photo's folder into unmatched, placed, toPlace or failed, and
// keeps the match of each matched one for the place name asked later.
GpsLogTools::FolderPlan GpsLogTools::planFolder() {
    FolderPlan plan;
    plan.folder = QFileInfo(host_->photoPath()).absoluteDir();
    const QStringList names = PhotosOfFolder(plan.folder);
    BusyCursor busy;
    Progress progress(QStringLiteral("写真の撮影日時と位置情報を調べています…"),
                      "ProgressGpsLogPlan", names.size(), 500, host_->window());
    for (qsizetype i = 0; i < names.size(); ++i) {
        // A cancel keeps what was sorted so far; MM_FAClick then skips the confirmation.
        if (progress.wasCanceled()) {
            plan.cancelled = true;
            break;
        }
        const QString& name = names[i];
        try {
            const GpsLog::Match m = GpsLog::MatchPhoto(plan.folder.filePath(name).toStdString(),
                                                       track_, timing_, /*forSaving*/ false);
            if (m.kind == GpsLog::MatchKind::None)
                plan.unmatched << name;
            else if (Exif::GpsPositionOfTables())
                plan.placed << name;
            else
                plan.toPlace << name;
            if (m.kind != GpsLog::MatchKind::None)
                plan.matches.insert(name, m);
        } catch (const std::exception& e) {
            // Each failure is listed with its reason beside the name.
            plan.failed << QStringLiteral("%1 (%2)").arg(name, QString::fromUtf8(e.what()));
        }
        progress.setValue(int(i + 1)); // the window's events are handled here
    }
    return plan;
}

GpsLogTools::FolderResult GpsLogTools::applyToFolder(const FolderPlan& plan, bool keepPlaced) {
    FolderResult result;
    result.unmatched = plan.unmatched;
    result.failed = plan.failed;
    // Placed photos join the list unless the user kept them. Natural order writes "IMG2" before
    // "IMG10", as the folder is listed.
    QStringList names = plan.toPlace;
    if (keepPlaced)
        result.kept = plan.placed;
    else
        names << plan.placed;
    std::sort(names.begin(), names.end(), NaturalLess);
    // Passes 0 where the other progress dialogs pass 500, since writing is always slow enough to
    // show.
    Progress progress(QStringLiteral("写真にログを適用しています…"), "ProgressGpsLog", names.size(),
                      0, host_->window());
    // Kept so that 元に戻す in the folder map can give the photos their metadata back.
    Exif::JournalGroup journal(JournalFolder().toStdString(),
                               QStringLiteral("%1 へのGPSログの適用").arg(plan.folder.absolutePath()).toStdString());
    // With the setting on, each photo takes the place name of the position the plan matched,
    // asked before the photo is opened; a name that cannot be had leaves the photo its own and
    // is told in the summary.
    const ServiceSettings services = host_->serviceSettings();
    // Gathers why names could not be had, summed up once in the dialog.
    GpsLog::MissingPlaceNames unnamed;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (progress.wasCanceled()) {
            result.cancelled = true;
            break;
        }
        const QString& name = names[i];
        const auto planned = plan.matches.constFind(name);
        std::optional<Places::PlaceName> place;
        std::string why;
        // Asked only for photos the plan matched, and before PlacePhoto opens the photo, so the
        // wait never holds a photo half written.
        if (services.autoPlaceName && planned != plan.matches.constEnd()) {
            // Shown from the start of the wait, which may be long, with its 中止.
            progress.setValue(int(i));
            progress.setLabelText(QStringLiteral("地名を調べています… %1").arg(name));
            place = host_->placeNameAt(planned->lat, planned->lon,
                                       [&] { return progress.wasCanceled(); }, why);
            // 中止 during the wait stops before this photo is written.
            if (progress.wasCanceled()) {
                result.cancelled = true;
                break;
            }
        }
        progress.setLabelText(QStringLiteral("写真にログを適用しています… %1").arg(name));
        std::string keptWhy;
        // Handed to PlacePhoto with the match made when writing. The asked name is used only if
        // that match is at exactly the planned coordinates; otherwise keptWhy says why the photo
        // keeps its own.
        const auto storeName = [&](const GpsLog::Match& m) {
            if (!services.autoPlaceName)
                return;
            // A photo changed since the plan matches elsewhere: the name asked is not its place's.
            const bool asked = planned != plan.matches.constEnd() && planned->lat == m.lat &&
                               planned->lon == m.lon;
            keptWhy = asked ? GpsLog::StorePlaceAnswer(place, why, services.xmpPlaceFields)
                            : "写真が調べた後に変わったため、地名を調べていません";
        };
        try {
            std::string warning;
            const GpsLog::Match m = GpsLog::PlacePhoto(plan.folder.filePath(name).toStdString(),
                                                       track_, timing_, warning, &journal, storeName);
            if (m.kind == GpsLog::MatchKind::None)
                result.unmatched << name; // changed since it was read
            else if (warning.empty())
                result.written << name;
            else
                result.written << QStringLiteral("%1 (%2)").arg(name, QString::fromUtf8(warning));
            // Missing names are counted only for photos that were placed.
            if (m.kind != GpsLog::MatchKind::None && !keptWhy.empty())
                unnamed.add(keptWhy);
        } catch (const std::exception& e) {
            result.failed << QStringLiteral("%1 (%2)").arg(name, QString::fromUtf8(e.what()));
        }
        progress.setValue(int(i + 1)); // the window's events are handled here
    }
    progress.close();
    result.namesMissing = QString::fromStdString(unnamed.summary());
    try {
        // Committed after the loop even on a cancel, so the photos written can be taken back as
        // one group. A failing commit is listed as a failure without a photo name.
        journal.commit();
    } catch (const std::exception& e) {
        result.failed << QStringLiteral("(%1)").arg(QString::fromUtf8(e.what()));
    }
    // The engine now holds another photo of the folder: the open one is read again.
    host_->openPhoto(host_->photoPath());
    return result;
}

QDialog* GpsLogTools::summaryDialog(const FolderResult& result, QWidget* parent) const {
    // The caller owns the returned dialog and deletes it; MM_FAClick holds it in a unique_ptr.
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("GpsLogSummaryDialog"));
    dialog->setWindowTitle(QStringLiteral("フォルダーの写真にログを適用"));
    QString counts = QStringLiteral("位置を書き込みました: %1 枚\n"
                                    "位置情報のある写真 (そのまま): %2 枚\n"
                                    "一致なし: %3 枚\n"
                                    "失敗: %4 枚")
                         .arg(result.written.size())
                         .arg(result.kept.size())
                         .arg(result.unmatched.size())
                         .arg(result.failed.size());
    // A cancel is said first, above the counts.
    if (result.cancelled)
        counts.prepend(QStringLiteral("中止しました (残りの写真はそのままです)。\n"));
    if (!result.namesMissing.isEmpty())
        counts += QStringLiteral("\n") + result.namesMissing;
    auto* label = new QLabel(counts, dialog);
    label->setObjectName(QStringLiteral("LabelSummaryCounts"));
    label->setTextFormat(Qt::PlainText);
    QStringList sections;
    // The sections follow the order of the counts above, and empty groups are left out.
    const std::pair<QString, const QStringList*> groups[] = {
        {QStringLiteral("位置を書き込みました:"), &result.written},
        {QStringLiteral("位置情報のある写真 (そのまま):"), &result.kept},
        {QStringLiteral("一致なし:"), &result.unmatched},
        {QStringLiteral("失敗:"), &result.failed},
    };
    for (const auto& [title, items] : groups)
        if (!items->isEmpty())
            sections << title + listed(*items);
    auto* list = new QPlainTextEdit(sections.join(QStringLiteral("\n\n")), dialog);
    list->setObjectName(QStringLiteral("EditSummaryList"));
    list->setReadOnly(true);
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(label);
    layout->addWidget(list, 1);
    layout->addWidget(buttons);
    // However many photos, the list scrolls inside a dialog that fits the screen.
    const QFontMetrics fm = dialog->fontMetrics();
    // 70 average characters by 24 lines, bounded to 80% of the free screen; on a screen 1000 px
    // high, at most 800 px.
    QSize size(fm.averageCharWidth() * 70, fm.lineSpacing() * 24);
    // The parent's screen is preferred, as the dialog opens over it.
    if (const QScreen* screen = parent ? parent->screen() : dialog->screen()) {
        const QSize free = screen->availableGeometry().size() * 0.8;
        size = size.boundedTo(free);
        dialog->setMaximumSize(screen->availableGeometry().size());
    }
    dialog->resize(size);
    return dialog;
}

std::optional<bool> GpsLogTools::confirmFolder(const FolderPlan& plan) {
    QDialog dialog(host_->window());
    dialog.setObjectName(QStringLiteral("GpsLogApplyDialog"));
    dialog.setWindowTitle(QStringLiteral("フォルダーの写真にログを適用"));
    const qsizetype total =
        plan.toPlace.size() + plan.placed.size() + plan.unmatched.size() + plan.failed.size();
    auto* label = new QLabel(
        QStringLiteral("フォルダー「%1」の JPEG 写真 %2 枚に GPS ログの位置を書き込みます。\n\n"
                       "位置を書き込む写真: %3 枚\n"
                       "位置情報のある写真: %4 枚\n"
                       "ログの範囲外 (一致なし): %5 枚\n"
                       "読めない・撮影日時のない写真: %6 枚\n\n"
                       "開いている写真は読み込み直されます。")
            .arg(QDir::toNativeSeparators(plan.folder.absolutePath()))
            .arg(total)
            .arg(plan.toPlace.size())
            .arg(plan.placed.size())
            .arg(plan.unmatched.size())
            .arg(plan.failed.size()),
        &dialog);
    label->setObjectName(QStringLiteral("LabelApplyCounts"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    auto* keep = new QCheckBox(QStringLiteral("位置情報のある写真はそのままにする"), &dialog);
    keep->setObjectName(QStringLiteral("CheckKeepPlaced"));
    // Keeping is the default; the box is disabled when no photo holds a position.
    keep->setChecked(true);
    keep->setEnabled(!plan.placed.isEmpty());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("書き込む"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(keep);
    layout->addWidget(buttons);
    auto enableOk = [&] {
        // OK is enabled only when something would be written. With toPlace empty and three placed
        // photos, OK waits until the box is cleared.
        const bool anything = !plan.toPlace.isEmpty() || (!plan.placed.isEmpty() && !keep->isChecked());
        buttons->button(QDialogButtonBox::Ok)->setEnabled(anything);
    };
    connect(keep, &QCheckBox::toggled, &dialog, enableOk);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    enableOk();
    // A long folder path wraps instead of widening the dialog past the screen.
    dialog.setFixedWidth(std::max(dialog.sizeHint().width(), dialog.fontMetrics().averageCharWidth() * 60));
    // nullopt means cancelled; otherwise the box's state tells applyToFolder whether to keep
    // placed photos.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return keep->isChecked();
}

void GpsLogTools::MM_FLClick() {
    QFileDialog dialog(host_->window());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // The second filter lets a log with another extension be chosen.
    dialog.setNameFilters({QStringLiteral("GPSログ (*.gpx *.kml *.nmea *.nma *.txt *.log)"),
                           QStringLiteral("すべて (*.*) (*)")});
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        openLogs(dialog.selectedFiles());
}

void GpsLogTools::openLogs(const QStringList& paths) {
    const QString problems = loadLogs(paths);
    // Nothing is shown when every log loaded without problems.
    if (!problems.isEmpty())
        showPlainMessage(host_->window(), QMessageBox::Warning, host_->title(), problems);
}

void GpsLogTools::MM_FZClick() {
    QDialog dialog(host_->window());
    dialog.setObjectName(QStringLiteral("GpsLogTimeDialog"));
    dialog.setWindowTitle(QStringLiteral("撮影時刻の補正"));
    // The edits start from the current text and error; an empty zone means this computer's zone.
    auto* zone = new QLineEdit(zoneText_, &dialog);
    zone->setObjectName(QStringLiteral("EditTimeZone"));
    zone->setPlaceholderText(QStringLiteral("このコンピューターのタイムゾーン"));
    // The whole hint shows: the frame and margins take about two characters.
    zone->setMinimumWidth(zone->fontMetrics().horizontalAdvance(zone->placeholderText()) +
                          4 * zone->fontMetrics().averageCharWidth());
    auto* offset = new QLineEdit(numberText(cameraErrorSeconds()), &dialog);
    offset->setObjectName(QStringLiteral("EditCameraOffset"));
    auto* report = new QLabel(&dialog);
    report->setObjectName(QStringLiteral("LabelTimeReport"));
    report->setTextFormat(Qt::PlainText);
    report->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    auto* layout = new QFormLayout(&dialog);
    layout->addRow(QStringLiteral("タイムゾーン (+09:00、Asia/Tokyo など):"), zone);
    layout->addRow(QStringLiteral("カメラの時計の進み (秒):"), offset);
    layout->addRow(report);
    layout->addRow(buttons);
    // Checks both fields as they are typed, on a copy of timing_, so nothing changes before OK. An
    // error shows in the report and disables OK.
    auto refresh = [&] {
        try {
            GpsLog::Timing t = timing_;
            t.zone = zone->text().trimmed().isEmpty()
                         ? GpsLog::Zone::Local()
                         : GpsLog::Zone::Parse(zone->text().trimmed().toStdString());
            t.cameraError = GpsLog::Milliseconds{std::llround(cameraErrorIn(offset->text()) * 1000)};
            // Without an open photo there is nothing to report.
            report->setText(host_->photoPath().isEmpty() ? QString() : timeReport(t));
            buttons->button(QDialogButtonBox::Ok)->setEnabled(true);
        } catch (const std::exception& e) {
            report->setText(QString::fromUtf8(e.what()));
            buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
        }
        // Longer reports wrap and make the dialog taller, never wider.
        if (dialog.isVisible())
            dialog.adjustSize();
    };
    connect(zone, &QLineEdit::textChanged, &dialog, refresh);
    connect(offset, &QLineEdit::textChanged, &dialog, refresh);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Fills the report before the first layout; the dialog is not visible yet, so it is not
    // resized here.
    refresh();
    // Room for the report's longest usual line, "カメラの時計: … (+09:00、写真の記録)".
    const QFontMetrics fm = dialog.fontMetrics();
    const int reportWidth =
        fm.horizontalAdvance(QStringLiteral("カメラの時計: 2024-05-01 21:00:15 (+09:00、写真の記録)")) +
        layout->contentsMargins().left() + layout->contentsMargins().right() + fm.averageCharWidth();
    dialog.setFixedWidth(std::max(dialog.sizeHint().width(), reportWidth));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // OK is enabled only when refresh accepted these same texts, so both parse again here without
    // throwing.
    setTiming(zone->text(), cameraErrorIn(offset->text()));
    if (!host_->photoPath().isEmpty())
        photoOpened();
}

void GpsLogTools::MM_FAClick() {
    // Reading the folder replaces the open photo in the engine, which is read again
    // afterwards: its unsaved changes are saved or let go first.
    if (!host_->confirmLeave())
        return;
    // Reads every photo of the folder; this replaces the open photo in the engine, as the comment
    // above says.
    const FolderPlan plan = planFolder();
    const std::optional<bool> keepPlaced = plan.cancelled ? std::nullopt : confirmFolder(plan);
    if (!keepPlaced) {
        // Whether planning or the dialog was cancelled, the planning already replaced the photo in
        // the engine, so it is read again.
        host_->openPhoto(host_->photoPath());
        return;
    }
    const FolderResult result = applyToFolder(plan, *keepPlaced);
    // The unique_ptr deletes the dialog once it is closed.
    std::unique_ptr<QDialog> summary(summaryDialog(result, host_->window()));
    summary->exec();
}
