// geodot-cli set: the window's update and save commands, for one file or a batch.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <set>

#include "Cli.h"
#include "Exif.h"
#include "ExifDetails.h"
#include "NumberText.h"
#include "PositionText.h"
#include "TextCodec.h"

namespace cli {

// Read through the engine's number parser on the UTF-16 text; its EngineError becomes a UsageError
// naming the option, so both set and geotag exit with 2.
double parseNumber(const std::string& option, const std::string& text) {
    try {
        return NumberText::ParseFloat(TextCodec::FromUtf8(text));
    } catch (const Exif::EngineError&) {
        throw UsageError(option + ": 「" + text + "」は数値ではありません");
    }
}

namespace {

// Bounds the absolute value inclusively: a limit of 90 accepts -90 and 90 and refuses 90.5; the
// message prints the limit as an integer.
double inRange(const std::string& option, double v, double limit) {
    if (std::fabs(v) > limit)
        throw UsageError(option + " は -" + std::to_string(int(limit)) + " から " +
                         std::to_string(int(limit)) + " の範囲で指定します");
    return v;
}

// A position in any form people paste; a text that gives none is a usage error with the reason.
PositionText::Result position(const std::string& option, const std::string& text) {
    PositionText::Result p = PositionText::ParseUtf8(text);
    if (!p.ok())
        throw UsageError(option + ": " + p.reason);
    return p;
}

// The value must match one of the names exactly, case included: "utf8" is refused.
std::string oneOf(const std::string& option, const std::string& v,
                  std::initializer_list<const char*> allowed) {
    for (const char* a : allowed)
        if (v == a)
            return v;
    throw UsageError(option + ": 不明な文字コード「" + v + "」");
}

} // namespace

// One pass over the arguments: words not starting with "-", a lone "-", and everything after "--"
// are files; the checks between options run only once the whole list is read, so the order on the
// line does not matter to them.
Request parseRequest(const std::vector<std::string>& args, const MoreOptions& more) {
    // Stored in r.texts under these same names, which applyTexts looks up.
    static const char* kTextOptions[] = {
        "--title",   "--artist", "--copyright-photographer", "--copyright-editor",
        "--comment", "--owner"};
    Request r;
    std::optional<PositionText::Result> givenPosition;
    bool optionsEnded = false; // after "--", every argument is a file
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (optionsEnded || (args[i] != "--" && args[i].rfind("-", 0) != 0) || args[i] == "-") {
            r.files.push_back(args[i]);
            continue;
        }
        if (args[i] == "--") {
            optionsEnded = true;
            continue;
        }
        std::string option = args[i];
        std::optional<std::string> inlineValue;
        // Only long options split at the first "=": "--title=a=b" gives "a=b"; a short "-o=x"
        // stays whole and is refused as unknown.
        if (option.rfind("--", 0) == 0 && option.find('=') != std::string::npos) {
            inlineValue = option.substr(option.find('=') + 1);
            option = option.substr(0, option.find('='));
        }
        // Takes the inline value, or else consumes the next argument by advancing i so it is not
        // read again as a file or option; an option at the end of the list is a usage error.
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= args.size())
                throw UsageError(option + " には値が必要です");
            return args[++i];
        };
        // For switches: an inline value is refused, so "--keep-time=yes" is an error rather than a
        // silent yes.
        auto flag = [&](std::optional<bool>& target, bool v) {
            if (inlineValue)
                throw UsageError(option + " は値を取りません");
            target = v;
        };
        // The command's own options are offered first, so a command can claim a name the common
        // parser also knows.
        if (more && more(option, value))
            continue;
        // --lat and --lon are range-checked; --alt and --direction accept any number;
        // --remove-location sets removeGps too, so the checks below treat both removals alike.
        if (option == "--lat")
            r.lat = inRange(option, parseNumber(option, value()), 90);
        else if (option == "--lon")
            r.lon = inRange(option, parseNumber(option, value()), 180);
        else if (option == "--position")
            givenPosition = position(option, value());
        else if (option == "--alt")
            r.alt = parseNumber(option, value());
        else if (option == "--direction")
            r.direction = parseNumber(option, value());
        else if (option == "--no-direction")
            r.noDirection = true;
        else if (option == "--area")
            r.area = TextCodec::FromUtf8(value());
        else if (option == "--area-from-position")
            r.areaFromPosition = true;
        else if (option == "--alt-from-map")
            r.altFromMap = true;
        else if (option == "--xmp-place" || option == "--no-xmp-place")
            flag(r.xmpPlace, option == "--xmp-place");
        else if (option == "--remove-gps")
            r.removeGps = true;
        else if (option == "--remove-location")
            r.removeGps = r.removeLocation = true;
        else if (option == "--transcode-to")
            r.transcodeTo = oneOf(option, value(), {"JIS", "UNICODE", "UTF8", "SJIS"});
        else if (option == "--transcode-from")
            r.transcodeFrom = oneOf(option, value(), {"JIS", "UTF8", "SJIS", "EUC", "UNICODE"});
        else if (option == "--ambiguous")
            flag(r.ambiguous, true);
        else if (option == "--essential" || option == "--no-essential")
            flag(r.essential, option == "--essential");
        else if (option == "--after-eoi" || option == "--no-after-eoi")
            flag(r.afterEoi, option == "--after-eoi");
        else if (option == "--keep-time")
            flag(r.keepTime, true);
        else if (option == "-o" || option == "--output")
            r.output = value();
        else if (option == "--force")
            r.force = true;
        else if (std::find(std::begin(kTextOptions), std::end(kTextOptions), option) !=
                 std::end(kTextOptions))
            r.texts[option] = TextCodec::FromUtf8(value());
        else
            throw UsageError("不明なオプション " + option);
    }
    // From here each check sees the whole line, whichever order the options came in.
    if (r.files.empty())
        throw UsageError("ファイルが指定されていません");
    // --position is refused beside either --lat or --lon before it is copied into them, so the
    // pair check next still sees a full pair.
    if (givenPosition && (r.lat || r.lon))
        throw UsageError("--position は --lat、--lon と一緒に指定できません");
    if (givenPosition)
        r.lat = givenPosition->latitude, r.lon = givenPosition->longitude;
    // After this, r.lat set means r.lon is set, which applyGps relies on when it reads *r.lon.
    if (r.lat.has_value() != r.lon.has_value())
        throw UsageError("--lat と --lon は組にして指定します");
    // changesPosition covers --lat (and so --lon), --alt, both direction options, --area and both
    // map lookups.
    if (r.removeGps && r.changesPosition())
        throw UsageError(std::string(r.removeLocation ? "--remove-location" : "--remove-gps") +
                         " はほかの GPS オプションと一緒に指定できません");
    if (r.area && r.areaFromPosition)
        throw UsageError("--area と --area-from-position は同時に指定できません");
    if (r.alt && r.altFromMap)
        throw UsageError("--alt と --alt-from-map は同時に指定できません");
    // These only say how a looked-up place name is stored, so they need --area-from-position.
    if (r.xmpPlace && !r.areaFromPosition)
        throw UsageError(std::string(*r.xmpPlace ? "--xmp-place" : "--no-xmp-place") +
                         " は --area-from-position と一緒に使います");
    if (r.direction && r.noDirection)
        throw UsageError("--direction と --no-direction は同時に指定できません");
    // -o names one target, so it takes exactly one file; --force only has meaning for that target.
    if (r.output && r.files.size() != 1)
        throw UsageError("-o はファイルを 1 つだけ指定するときに使えます");
    if (r.force && !r.output)
        throw UsageError("--force は -o と一緒に使います");
    return r;
}

// The settings file first, then each option the request gives laid over it; one not given keeps
// the settings' value, e.g. without --essential, Exif::Essential stays as the file set it. These
// are engine globals shared by every file of the run.
void useEngineOptions(const Request& r, bool& keepTime) {
    loadEngineOptions(keepTime);
    if (r.transcodeTo)
        Exif::TranscodeTo = *r.transcodeTo;
    if (r.transcodeFrom)
        Exif::TranscodeFm = *r.transcodeFrom;
    Exif::Ambiguous = r.ambiguous.value_or(Exif::Ambiguous);
    Exif::Essential = r.essential.value_or(Exif::Essential);
    Exif::AfterEOI = r.afterEoi.value_or(Exif::AfterEOI);
    keepTime = r.keepTime.value_or(keepTime);
}

namespace {

// True when the open file's GPS table has an entry with tag 2 (GPSLatitude in the Exif standard)
// and a count above zero.
bool hasPosition() {
    for (const Exif::IFDRec& e : Exif::IFDG)
        if (e.IDX == 0x02 && Exif::Num32(e.Count) > 0)
            return true;
    return false;
}

// The GPS fields of the open file into the new registers, as the window loads them.
void loadGpsFields() {
    using namespace ExifDetails;
    // Signs become -1 or 1: only an exact -1 in the file counts as negative; degrees, minutes and
    // seconds are copied as they are.
    NewTag01 = Tag01 == -1 ? -1 : 1;
    NewTag02A = Tag02A, NewTag02B = Tag02B, NewTag02C = Tag02C;
    NewTag03 = Tag03 == -1 ? -1 : 1;
    NewTag04A = Tag04A, NewTag04B = Tag04B, NewTag04C = Tag04C;
    NewTag05 = Tag05 == -1 ? -1 : 1;
    NewTag06 = Tag06;
    NewTag1C = Trim(Tag1C);
    // Any nonzero value becomes 1, so NewTag10 is a plain on or off.
    NewTag10 = Tag10 != 0 ? 1 : 0;
    NewTag11 = Tag11;
}

} // namespace

// Run after the position is in the registers, so the request's values win: --direction turns the
// direction on with its angle, and --no-direction turns it off and leaves the angle register as it
// was.
void applyDirectionAndArea(const Request& r) {
    using namespace ExifDetails;
    if (r.direction)
        NewTag10 = 1, NewTag11 = *r.direction;
    if (r.noDirection)
        NewTag10 = 0;
    if (r.area)
        NewTag1C = Trim(*r.area);
}

namespace {

// The GPS fields as the window loads them from the file, changed by the options, into the new
// registers; then the update button's work.
void applyGps(const Request& r) {
    using namespace ExifDetails;
    // Checked before removeGps, which --remove-location also sets; both removals return before the
    // file's fields are loaded.
    if (r.removeLocation) {
        Exif::RemoveLocation();
        return;
    }
    if (r.removeGps) {
        NewTag05 = 9;
        Exif::UpdateGPS();
        return;
    }
    // Changing only the altitude, direction or area needs a position already in the file; with
    // --lat the file's position is not needed.
    if (!r.lat && !hasPosition())
        throw Exif::EngineError("GPS の位置がありません。--lat と --lon で位置を指定してください");
    loadGpsFields();
    // A new position is stored as decimal degrees with minutes and seconds zero and the sign
    // apart: --lat -33.5 gives NewTag01 -1 and NewTag02A 33.5.
    if (r.lat) {
        NewTag01 = *r.lat < 0 ? -1 : 1;
        NewTag02A = std::fabs(*r.lat), NewTag02B = 0, NewTag02C = 0;
        NewTag03 = *r.lon < 0 ? -1 : 1;
        NewTag04A = std::fabs(*r.lon), NewTag04B = 0, NewTag04C = 0;
    }
    if (r.alt) {
        NewTag05 = *r.alt < 0 ? -1 : 1;
        NewTag06 = *r.alt;
    }
    applyDirectionAndArea(r);
    Exif::UpdateGPS();
}

} // namespace

// Starts from the fields as they stand in the registers and replaces only those the request names,
// so texts not given keep their values; UpdateExif then writes them.
void applyTexts(const Request& r) {
    ExifDetails::TextFields f = ExifDetails::TextFieldsFromRegisters();
    // The same six names as kTextOptions in parseRequest, each paired with the field it replaces.
    const std::pair<const char*, std::u16string*> fields[] = {
        {"--title", &f.title},
        {"--artist", &f.artist},
        {"--copyright-photographer", &f.copyrightPhotographer},
        {"--copyright-editor", &f.copyrightEditor},
        {"--comment", &f.comment},
        {"--owner", &f.owner},
    };
    for (const auto& [option, field] : fields)
        if (auto it = r.texts.find(option); it != r.texts.end())
            *field = it->second;
    ExifDetails::StoreTextFields(f);
    Exif::UpdateExif();
}

namespace {

// One file of the batch: the reason it failed, or its output waiting to be saved, and the line
// the edit printed for it.
struct Prepared {
    // A non-empty error fails the file; note and remarks come from the edit and are printed only
    // when the file did not fail.
    std::string file, error, note;
    std::vector<std::string> remarks;  // what the edit left as it was
    std::vector<std::string> warnings; // what the save leaves undone, for the user to know
    // Empty when the file failed before saving or the edit chose not to save; commit pairs save
    // results only with the files that have one.
    std::optional<Exif::SaveRequest> save;
};

// Opens and edits one file and builds its output.
// Where the file goes: over itself, or to the output, which is replaced only when asked and
// is saved over like the file itself when it is that file.
std::optional<std::string> chooseTarget(const Request& r, const std::string& file,
                                        Exif::SaveOptions& options) {
    // Without -o the file is saved over itself: it must still exist, may be replaced, and the
    // fingerprint taken at opening guards against a change made to it since.
    options.mustExist = !r.output;
    options.replaceExisting = !r.output || r.force;
    if (!r.output) {
        options.unchangedSince = Exif::FmStream.sourceFingerprint();
        return std::nullopt;
    }
    struct stat out {}, in {};
    // A failed stat is taken as no file there: the output is new and nothing more is checked.
    if (stat(r.output->c_str(), &out) != 0)
        return std::nullopt;
    // A directory or other non-regular file at the output is refused even with --force.
    if (!S_ISREG(out.st_mode))
        return "「" + *r.output + "」を保存できません: 通常のファイルではありません";
    if (!r.force)
        return "「" + *r.output + "」はすでにあります。上書きするには --force を付けてください";
    // An -o that is the input itself, matched by device and inode (so also through a link), gets
    // the same fingerprint check as saving in place.
    if (stat(file.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        options.unchangedSince = Exif::FmStream.sourceFingerprint();
    return std::nullopt;
}

// Opens and edits one file and builds its output.
Prepared prepareFile(const Request& r, const std::string& file, bool keepTime,
                     const EditFile& edit) {
    // Every path returns a Prepared; failures go into error instead of being thrown, so one bad
    // file never stops the batch.
    Prepared prepared{file, {}, {}, {}, {}, {}};
    // forSaving takes the whole-file fingerprint that chooseTarget hands to the save.
    if (!openFile(file, prepared.error, /*forSaving*/ true))
        return prepared;
    try {
        // The file's time and stat are taken before the edit and save, so --keep-time restores the
        // time the file had when opened.
        const double fileDate = Exif::FileTimeOf(file);
        struct stat source {};
        stat(file.c_str(), &source);
        Exif::SaveOptions options;
        options.fingerprintWritten = false; // the command never saves over its output again
        // Checked before the edit, so a refused output costs no edit and prints no note.
        if (auto refusal = chooseTarget(r, file, options)) {
            prepared.error = *refusal;
            return prepared;
        }
        const Edited edited = edit(file);
        prepared.note = edited.note;
        prepared.remarks = edited.remarks;
        // The edit may decline to save (geotag with no match, a dry run); the file then keeps its
        // note and gets no save request.
        if (!edited.save)
            return prepared;
        Exif::WriteJpeg();
        // Copied here while they still belong to this file, before the engine goes on to the next
        // one.
        prepared.warnings = Exif::WriteWarnings;
        if (keepTime) {
            const double stamp = Exif::TimestampFor(fileDate);
            // No date in the picture: the file keeps its own time, to the nanosecond.
            options.modified = stamp != fileDate ? Exif::FileTimeFromLocal(stamp) : source.st_mtim;
            // No representable file time fails the file with the text for EOVERFLOW.
            if (!options.modified)
                throw Exif::EngineError("「" + file + "」の日時を設定できません (" +
                                        std::strerror(EOVERFLOW) + ")");
        }
        // The output no longer needs the engine: it waits for the group commit.
        prepared.save =
            Exif::SaveRequest{r.output.value_or(file), std::move(Exif::ToStream), options};
    } catch (const Exif::EngineError& e) {
        prepared.error = e.what();
    } catch (const std::bad_alloc&) {
        prepared.error = "メモリが足りません";
    }
    return prepared;
}

} // namespace

// Each file is prepared (opened, edited and written to memory) as it comes; commit saves the group
// together at every kFilesPerGroupCommit files, before a file already in the group, and at the
// end, and prints the messages in file order.
int editFiles(const Request& r, bool keepTime, const EditFile& edit) {
    // The files are saved in groups with one flush to disk for each group, not one per file.
    int status = 0;
    std::vector<Prepared> group;
    auto commit = [&] {
        std::vector<Exif::SaveRequest> requests;
        for (Prepared& p : group)
            if (p.save)
                requests.push_back(std::move(*p.save));
        const std::vector<Exif::SaveResult> results = Exif::SaveFiles(requests);
        std::size_t next = 0;
        for (const Prepared& p : group) {
            // requests holds only the files with output and results come back in that order, so
            // next walks them beside the group, skipping files without a save.
            const Exif::SaveResult* saved = p.save ? &results[next++] : nullptr;
            // A failed preparation and a failed save are reported alike: one line on standard
            // error, status 1, and no note.
            const std::string& error = saved ? saved->error : p.error;
            if (!error.empty()) {
                std::cerr << "geodot-cli: " << shown(p.file) << ": " << shown(error) << "\n";
                status = 1;
                continue;
            }
            if (!p.note.empty())
                std::cout << shown(p.file) << ": " << shown(p.note) << "\n";
            for (const std::string& remark : p.remarks)
                std::cerr << "geodot-cli: " << shown(p.file) << ": " << shown(remark) << "\n";
            for (const std::string& warning : p.warnings)
                std::cerr << "geodot-cli: " << shown(p.file) << ": 警告: " << shown(warning)
                          << "\n";
            // Saved, but not known to be on disk: the caller must not take it for granted.
            if (saved && !saved->warning.empty()) {
                std::cerr << "geodot-cli: " << shown(p.file) << ": " << shown(saved->warning)
                          << "\n";
                status = 1;
            }
        }
        group.clear();
    };
    // A file named twice (or through a link) is read again after its first save, as if the
    // files were saved one by one: its group is committed first.
    std::set<std::pair<dev_t, ino_t>> inGroup;
    for (const std::string& file : r.files) {
        struct stat st {};
        // A file that cannot be stat'ed is not tracked for repeats; prepareFile reports whatever
        // opening it gives.
        const bool known = stat(file.c_str(), &st) == 0;
        // Example: "a.jpg b.jpg a.jpg" commits a and b, then prepares a again from its saved
        // version in a new group holding only it.
        if (known && !inGroup.insert({st.st_dev, st.st_ino}).second) {
            commit();
            inGroup = {{st.st_dev, st.st_ino}};
        }
        group.push_back(prepareFile(r, file, keepTime, edit));
        // A full group is committed and its set cleared, so a name repeated across groups needs no
        // extra commit.
        if (group.size() == Exif::kFilesPerGroupCommit) {
            commit();
            inGroup.clear();
        }
    }
    commit();
    return status;
}

// Usage errors exit with 2 before the settings are read or any file opened; otherwise the result
// is editFiles' 0 or 1.
int set(const std::vector<std::string>& args) {
    Request r;
    try {
        r = parseRequest(args);
    } catch (const UsageError& e) {
        std::cerr << "geodot-cli set: " << shown(e.what()) << "\n";
        return 2;
    }
    bool keepTime = false;
    useEngineOptions(r, keepTime);
    std::optional<MapLookup> lookup;
    // One MapLookup for the whole batch, made only when --area-from-position or --alt-from-map
    // asks.
    if (r.asksMapServices())
        lookup.emplace(r);
    return editFiles(r, keepTime, [&](const std::string&) {
        Edited edited;
        // Position first, then the lookup, which reads the position now in the GPS tables, then
        // the texts; with only text options the GPS data is left alone.
        if (r.removeGps || r.changesPosition())
            applyGps(r);
        if (lookup)
            edited.note = lookup->fill(r, edited.remarks);
        applyTexts(r);
        return edited;
    });
}

} // namespace cli
