// geodot-cli: the engine's command-line face, for scripts, batches and comparisons.
#include <charconv>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "Cli.h"
#include "Exif.h"
#include "PhotoSummary.h"
#include "TextCodec.h"

namespace {

// Printed to standard output for --help or -h, and to standard error when no command is
// recognised; the exit codes it lists are the ones main and the commands return.
constexpr const char* kUsage =
    "Usage:\n"
    "  geodot-cli info FILE...          print the information listing of each file\n"
    "  geodot-cli info --position FILE...\n"
    "                                   print a line per file: name, latitude, longitude\n"
    "                                   (decimal degrees; both empty when it has none)\n"
    "  geodot-cli set [OPTIONS] FILE... change GPS and text tags and save each file\n"
    "  geodot-cli geotag --track LOG [--track LOG...] [OPTIONS] FILE...\n"
    "                                   place each photo from GPS logs by its time and save it\n"
    "  geodot-cli --help | --version\n"
    "\n"
    "GPS options (a position, altitude, direction or place name not given keeps the file's):\n"
    "  --lat DEG --lon DEG     signed decimal degrees, negative is south / west (both or neither)\n"
    "  --position TEXT         a position as copied from a map or a text (not with --lat):\n"
    "                          \"35.681236, 139.767125\", 35°40'52.4\"N 139°46'1.7\"E,\n"
    "                          N 35 40.874 E 139 46.027, 北緯35度40分52秒 東経139度46分1秒,\n"
    "                          geo:35.681236,139.767125, a map address (?mlat=&mlon=, #map=,\n"
    "                          /@lat,lon, ?q=lat,lon)\n"
    "  --alt M                 altitude in metres, negative is below sea level\n"
    "  --direction DEG         direction the picture was taken, from true north\n"
    "  --no-direction          remove the direction\n"
    "  --area TEXT             name of the place\n"
    "  --area-from-position    name of the place at the position (after the other options)\n"
    "                          from the map services: GSI's reverse geocoder in Japan,\n"
    "                          Nominatim elsewhere (not with --area); none found: kept\n"
    "  --xmp-place, --no-xmp-place\n"
    "                          with --area-from-position, write the name's parts into XMP\n"
    "                          too (photoshop:State, City, Country, Iptc4xmpCore:Location,\n"
    "                          CountryCode); default: XmpPlaceFields in the settings file\n"
    "  --alt-from-map          altitude from the elevation service: the ground's height at\n"
    "                          the position (GSI in Japan; not with --alt); no data: kept\n"
    "  --remove-gps            remove the GPS position, also its copies in the XMP packet\n"
    "  --remove-location       remove the position and the place names (GPSAreaInformation,\n"
    "                          XMP City, State, Country, Location, CountryCode and the IPTC\n"
    "                          location structures)\n"
    "Geotag options (with the text options, --direction, --no-direction, --area,\n"
    "--area-from-position, --xmp-place and --alt-from-map):\n"
    "  --track LOG             a GPX, KML or NMEA log (repeat for several)\n"
    "  --tz ZONE               zone of the camera clock when the photo has no offset tag:\n"
    "                          +09:00 or a name such as Asia/Tokyo (default: the computer's)\n"
    "  --offset SECONDS        camera clock error (camera time minus true time)\n"
    "  --max-gap SECONDS       farthest log point used (default 1800)\n"
    "  --dry-run               print what would be done, write nothing, ask no service\n"
    "Text options (an empty text removes the tag):\n"
    "  --title, --artist, --copyright-photographer, --copyright-editor, --comment, --owner TEXT\n"
    "Engine options (default: the window's settings file):\n"
    "  --transcode-to JIS|UNICODE|UTF8|SJIS    code for multibyte text that is written\n"
    "  --transcode-from JIS|UTF8|SJIS|EUC|UNICODE  code assumed for text without a code\n"
    "  --ambiguous             allow multibyte text in ASCII tags\n"
    "  --essential, --no-essential  add the mandatory tags to a new EXIF block\n"
    "  --after-eoi, --no-after-eoi  keep what follows the end-of-image marker\n"
    "  --keep-time             give the saved file the picture's date as its time stamp\n"
    "  -o OUT                  save to OUT instead of over the file (one FILE only)\n"
    "  --force                 let -o replace an existing OUT (it keeps its owner, permissions\n"
    "                          and links, as a file saved over does)\n"
    "  --                      the arguments that follow are files, also those beginning with -\n"
    "\n"
    "Map services: their addresses are the settings file's AddressSearchURL,\n"
    "ReverseGeocoderURL, ElevationURL and NominatimURL (section CONFIG; empty turns one off);\n"
    "answers are kept in ~/.cache/NORVANE/geodot/services. A service that cannot be reached\n"
    "fails the file, which is left as it was.\n"
    "\n"
    "Exit status: 0 when every file succeeded (geotag: or was left alone for lack of a log\n"
    "point near its time), 1 when any failed, 2 on a usage error.\n";

} // namespace

namespace cli {

namespace {

// The copies of the position the XMP packet holds, or why it cannot be read: a line each, after
// the listing.
void printXmpPosition() {
    // Reads the XMP packet of whatever file openFile loaded last, so it must follow a successful
    // open; the problem line and the copies are independent, so both may be printed.
    const Exif::XmpReport xmp = Exif::ReadXmpPosition();
    if (!xmp.problem.empty())
        std::cout << "XMP=読めません (" << shown(xmp.problem) << ")\n";
    for (const Xmp::Copy& copy : xmp.copies)
        std::cout << "XMPの位置 (" << Xmp::HolderName(copy.holder) << ")=" << Exif::PositionText(copy)
                  << "\n";
}

// Degrees with 6 decimals (about 0.1 m), a point whatever the locale; a value that rounds to
// zero has no sign.
std::string degreesText(double value) {
    // to_chars ignores the locale, so the decimal separator is always a point; fixed with
    // precision 6 gives e.g. 35.681236 for 35.6812364.
    char buffer[32];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6).ptr;
    std::string text(buffer, end);
    // A small negative value such as -0.0000004 formats as "-0.000000"; dropping the sign gives
    // "0.000000".
    if (text == "-0.000000")
        text.erase(0, 1);
    return text;
}

// A name as the terminal shows it, with its tabs escaped too: in a line of tab-separated
// fields a tab would begin another field.
std::string fieldText(const std::string& name) {
    // shown() runs first and any tab left in its result becomes the four characters \x09, so
    // "a<TAB>b" is written as a\x09b.
    std::string out;
    for (char c : shown(name))
        out += c == '\t' ? std::string("\\x09") : std::string(1, c);
    return out;
}

// info --position: a line per photo, "name<TAB>lat<TAB>lon", with both empty for a photo
// without a position. Only the start of each file is read, so whole folders go fast.
int positions(const std::vector<std::string>& files) {
    // One file's failure sets status 1 but the loop goes on, so every file is tried.
    int status = 0;
    for (const std::string& file : files) {
        std::string error;
        try {
            const Exif::PhotoSummary summary = Exif::ReadPhotoSummary(file);
            // A file that reads but is not JPEG falls through to the error report below instead of
            // getting an empty line.
            if (summary.isJpeg) {
                std::cout << fieldText(file) << '\t';
                if (summary.latitude && summary.longitude)
                    std::cout << degreesText(*summary.latitude) << '\t'
                              << degreesText(*summary.longitude);
                else
                    std::cout << '\t';
                std::cout << '\n';
                // Skips the error report; only files that fail reach it.
                continue;
            }
            error = "JPEG ファイルではありません";
        } catch (const Exif::EngineError& e) {
            error = e.what();
        } catch (const std::bad_alloc&) {
            error = "メモリが足りません";
        }
        // A failed file gets no standard output line at all, only this message on standard error,
        // so the list holds only photos that were read.
        std::cerr << "geodot-cli: " << shown(file) << ": " << shown(error) << "\n";
        status = 1;
    }
    // Lines a script never got are a failure, not a list without those photos.
    if (!std::cout.flush()) {
        // Output already written may be incomplete; the status tells the caller not to trust it.
        std::cerr << "geodot-cli: 標準出力に書き込めません\n";
        status = 1;
    }
    return status;
}

} // namespace

// Prints the listing of each file in turn and returns 1 if any file failed to open, 0 otherwise.
int info(const std::vector<std::string>& files) {
    bool keepTime = false;
    loadEngineOptions(keepTime);
    int status = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // A header per file only when there are several, with a blank line before every header but
        // the first.
        if (files.size() > 1)
            std::cout << (i > 0 ? "\n" : "") << "==> " << shown(files[i]) << " <==\n";
        std::string error;
        // Opened only for reading, so nothing about saving is checked.
        const bool opened = openFile(files[i], error, /*forSaving*/ false);
        if (!opened) {
            std::cerr << "geodot-cli: " << shown(files[i]) << ": " << shown(error) << "\n";
            status = 1;
        }
        // The listing is printed even when the open failed; the XMP lines only when it succeeded.
        std::cout << TextCodec::ToUtf8(Exif::ListingText(Exif::ExifStrings)) << "\n";
        if (opened)
            printXmpPosition();
    }
    return status;
}

} // namespace cli

int main(int argc, char** argv) {
    // Set before any command runs so that the engine has the name and version for anything it
    // writes.
    Exif::ProgramName = TextCodec::FromUtf8(GEODOT_NAME);
    Exif::ProgramVersion = TextCodec::FromUtf8(GEODOT_VERSION_TEXT);
    // argv[0] is left out; args[0] is the command word when there is one.
    const std::vector<std::string> args(argv + 1, argv + argc);
    // --help and --version count only as the first argument.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (!args.empty() && args[0] == "--version") {
        std::cout << "geodot-cli (" GEODOT_NAME ") v" GEODOT_VERSION_TEXT "\n";
        return 0;
    }
    // The arguments after the command word; empty when there are no arguments.
    const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    // rest[0] is "--position" here. For "info --position -- -x.jpg", rest is {"--position", "--",
    // "-x.jpg"} and the files start at "-x.jpg"; a "--" is recognised only directly after
    // --position.
    if (args.size() > 1 && args[0] == "info" && args[1] == "--position") {
        // After "--" every argument is a file, also one named like an option.
        const auto first = rest.begin() + (rest.size() > 1 && rest[1] == "--" ? 2 : 1);
        // "info --position" or "info --position --" with no file is a usage error.
        if (first != rest.end())
            return cli::positions({first, rest.end()});
        std::cerr << "geodot-cli info: ファイルが指定されていません\n"
                     "使い方は geodot-cli --help で表示します\n";
        return 2;
    }
    // "info" with no further argument falls through to the full usage and exit 2.
    if (args.size() > 1 && args[0] == "info")
        return cli::info(rest);
    // A command that says what is wrong points to the usage rather than repeating it.
    int status = -1;
    if (!args.empty() && args[0] == "set")
        status = cli::set(rest);
    else if (!args.empty() && args[0] == "geotag")
        status = cli::geotag(rest);
    // A status of 2 from set or geotag means a usage error that the command has already described.
    if (status == 2)
        std::cerr << "使い方は geodot-cli --help で表示します\n";
    if (status != -1)
        return status;
    // No arguments or an unknown command word.
    std::cerr << kUsage;
    return 2;
}
