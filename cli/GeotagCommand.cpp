// geodot-cli geotag: photos placed from GPS logs by the instant they were taken, saved the way
// set saves them.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>

#include "Cli.h"
#include "Exif.h"
#include "GpsLog.h"
#include "NumberText.h"

namespace cli {
namespace {

using namespace std::chrono;

// Options only geotag knows, filled by the callback that parseRequest offers each option first;
// the position, texts and engine options stay in the Request.
struct GeotagOptions {
    std::vector<std::string> tracks;
    std::optional<GpsLog::Zone> zone; // --tz; else the computer's
    // --offset, handed with the zone to InstantOfPhoto when each photo's instant is worked out.
    GpsLog::Milliseconds cameraError{0};
    // --max-gap, passed to MatchTrack; the note for an unmatched photo reports it as the span
    // before and after the photo in which no log point was found.
    GpsLog::Milliseconds maxGap = GpsLog::kDefaultMaxGap;
    bool dryRun = false;
};

// Seconds as a decimal text, of either sign.
GpsLog::Milliseconds milliseconds(const std::string& option, const std::string& text) {
    const auto seconds = NumberText::ParseDecimal(text);
    // Beyond a century either way is a typing mistake, and would overflow the clock's range.
    if (!seconds || std::fabs(*seconds) > 100.0 * 366 * 86400)
        throw UsageError(option + ": 「" + text + "」は秒数ではありません");
    // Rounded to whole milliseconds: "1.5" gives 1500, "-0.0004" gives 0.
    return GpsLog::Milliseconds{std::llround(*seconds * 1000)};
}

// "2024-05-01 12:00:15 UTC", with the milliseconds when there are any.
std::string utcText(GpsLog::Time t) {
    // floor rather than a cast, so an instant before 1970 still lands on its own day and the time
    // of day taken from it is never negative.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<GpsLog::Milliseconds> time{t - day};
    char text[48];
    const int ms = static_cast<int>(time.subseconds().count());
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    std::string out = text;
    // The fraction is added only when there is one, so 12:00:15.000 prints as "12:00:15".
    if (ms != 0) {
        std::snprintf(text, sizeof text, ".%03d", ms);
        out += text;
    }
    return out + " UTC";
}

// Rounded to whole seconds by printf: 12400 ms prints as "12 秒".
std::string seconds(GpsLog::Milliseconds d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f 秒", static_cast<double>(d.count()) / 1000);
    return text;
}

// "35.6812360, 139.7671250, 高度 12.00 m, 補間 (2024-05-01 12:00:15 UTC, DateTimeOriginal)"
std::string describe(const GpsLog::Match& m, const GpsLog::PhotoInstant& instant) {
    // Built piece by piece in one buffer: the altitude only when it is not NaN, and the gap in
    // time only for a nearest-point match that carries one.
    char text[96];
    std::snprintf(text, sizeof text, "%.7f, %.7f", m.lat, m.lon);
    std::string out = text;
    if (!std::isnan(m.alt)) {
        std::snprintf(text, sizeof text, ", 高度 %.2f m", m.alt);
        out += text;
    }
    out += m.kind == GpsLog::MatchKind::Interpolated ? ", 補間" : ", 最も近い点";
    if (m.kind == GpsLog::MatchKind::Nearest && m.distance)
        out += " (" + seconds(*m.distance) + "差)";
    return out + " (" + utcText(m.time) + ", " + GpsLog::DateTagName(instant.dateTag) + ")";
}

} // namespace

// Three stages: options, where any UsageError exits with 2 before a log or photo is read; then
// every log into one track, where any failure exits with 1; then each file matched and saved
// through editFiles.
int geotag(const std::vector<std::string>& args) {
    GeotagOptions g;
    Request r;
    try {
        // Only geotag's own options are taken here; returning false hands the option on to the
        // common parser, which refuses names it does not know.
        r = parseRequest(args, [&g](const std::string& option, const auto& value) {
            if (option == "--track")
                g.tracks.push_back(value());
            else if (option == "--tz") {
                const std::string text = value();
                try {
                    g.zone = GpsLog::Zone::Parse(text);
                } catch (const Exif::EngineError& e) {
                    // A zone that does not parse counts as a usage error, so it exits with 2 like
                    // the other option mistakes.
                    throw UsageError("--tz: " + std::string(e.what()));
                }
            } else if (option == "--offset")
                g.cameraError = milliseconds(option, value());
            else if (option == "--max-gap") {
                g.maxGap = milliseconds(option, value());
                // Zero is accepted; only a negative gap is refused.
                if (g.maxGap.count() < 0)
                    throw UsageError("--max-gap は 0 以上の秒数です");
            } else if (option == "--dry-run")
                g.dryRun = true;
            else
                return false;
            return true;
        });
        if (g.tracks.empty())
            throw UsageError("ログが指定されていません (--track ファイル)");
        // r.lat stands for --lon and --position too, since parseRequest refuses one of --lat and
        // --lon without the other and copies --position into both; --remove-location also sets
        // removeGps.
        if (r.lat || r.alt || r.removeGps)
            throw UsageError("位置はログから取ります: --lat、--lon、--alt、--remove-gps、"
                             "--remove-location は geotag に指定できません");
        // The computer's zone, when it is the one used, must be one the C library reads too.
        if (!g.zone) {
            // Checked before any log is read, so a local zone that cannot be used stops the run at
            // once.
            g.zone = GpsLog::Zone::Local();
            if (!g.zone->problem().empty())
                throw UsageError(g.zone->problem() + "。--tz でタイムゾーンを指定してください");
        }
    } catch (const UsageError& e) {
        std::cerr << "geodot-cli geotag: " << shown(e.what()) << "\n";
        return 2;
    }

    // A log that cannot be read whole fails the run: a photo beyond its break would be placed
    // from what came before it.
    GpsLog::Track track;
    // The logs go into one track in the order given; the first that fails ends the run before any
    // photo is opened.
    for (const std::string& path : g.tracks) {
        try {
            const GpsLog::LogSummary& log = GpsLog::AddLog(track, path);
            if (!log.problem.empty()) {
                std::cerr << "geodot-cli: 「" << shown(path)
                          << "」を最後まで読めません: " << shown(log.problem) << "\n";
                return 1;
            }
            // Skipped points and unused waypoints are only reported; the run goes on.
            if (log.skipped > 0)
                std::cerr << "geodot-cli: " << shown(path) << ": 壊れた点・行 " << log.skipped
                          << " 個を読み飛ばしました\n";
            if (log.waypointsLeftOut > 0)
                std::cerr << "geodot-cli: " << shown(path) << ": ウェイポイント "
                          << log.waypointsLeftOut << " 個は使いません (トラックがあるため)\n";
        } catch (const Exif::EngineError& e) {
            std::cerr << "geodot-cli: " << shown(e.what()) << "\n";
            return 1;
        }
    }

    bool keepTime = false;
    useEngineOptions(r, keepTime);
    // Made only when a service is asked and the run writes; a dry run sets up no client and its
    // note says what would be asked instead.
    std::optional<MapLookup> lookup;
    if (r.asksMapServices() && !g.dryRun)
        lookup.emplace(r);
    return editFiles(r, keepTime, [&](const std::string&) -> Edited {
        // Taken from the open file's date tags; a photo with neither throws, which prepareFile
        // records as that file's error while the other files go on.
        const auto instant = GpsLog::InstantOfPhoto(*g.zone, g.cameraError);
        if (!instant)
            throw Exif::EngineError("撮影日時がありません (DateTimeOriginal・DateTimeDigitized なし)");
        const GpsLog::Match m = GpsLog::MatchTrack(track, instant->utc, g.maxGap);
        // No log point close enough: the photo is not saved, yet this is not a failure, so its
        // note is printed and the status stays 0.
        if (m.kind == GpsLog::MatchKind::None)
            return {false, "位置を付けませんでした: " + utcText(m.time) + " (" +
                               GpsLog::DateTagName(instant->dateTag) + ") の前後 " +
                               seconds(g.maxGap) + "以内にログの点がありません" +
                               (m.distance ? " (最も近い点は " + seconds(*m.distance) + "差)"
                                           : std::string()),
                    {}};
        // The match is stored first and the request's direction and area are laid over it, so
        // --direction, --no-direction and --area win over what the match set.
        GpsLog::StoreMatch(m);
        applyDirectionAndArea(r);
        Exif::UpdateGPS();
        // save is false on a dry run: the edit stays in memory and only the note is printed.
        Edited edited{!g.dryRun, describe(m, *instant), {}};
        // fill reads the position that UpdateGPS has just written to the GPS tables, so it must
        // come after it.
        if (lookup) {
            const std::string filled = lookup->fill(r, edited.remarks);
            if (!filled.empty())
                edited.note += ", " + filled;
        }
        // Text options apply to every matched photo, dry run or not; with save false nothing
        // reaches the disk.
        applyTexts(r);
        if (g.dryRun)
            edited.note += " [試行のため書き込んでいません" +
                           (r.asksMapServices() ? "。" + MapLookup::wouldAsk(r) : std::string()) + "]";
        return edited;
    });
}

} // namespace cli
