#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Places {
class PlaceServices;
}

// Shared by the commands of geodot-cli.
namespace cli {

// A file name, or a message that may quote one or other text from outside, as it is printed:
// control characters, invisible format characters and bytes that are not UTF-8 escaped, so
// that no name can move the cursor, set the clipboard or reorder the line in a terminal.
std::string shown(std::string_view text);

// Reads the engine options from the user's settings file, when there is one.
void loadEngineOptions(bool& keepTime);
// Opens a file as the window does: engine and registers reset, the file loaded and analysed;
// `forSaving` also takes the fingerprint of the whole file that saving it checks against.
// False when the file cannot be read or is not a JPEG; `error` then says why.
bool openFile(const std::string& path, std::string& error, bool forSaving);

// The options of the commands that edit files.
struct Request {
    std::optional<double> lat, lon, alt, direction;
    bool noDirection = false, removeGps = false;
    bool removeLocation = false; // --remove-gps and the place names
    std::optional<std::u16string> area;
    bool areaFromPosition = false; // the place name from the map services
    bool altFromMap = false;       // the altitude from the elevation service
    std::optional<bool> xmpPlace;  // the place's parts into XMP too; else the settings say
    std::map<std::string, std::u16string> texts; // option name → text
    std::optional<std::string> transcodeTo, transcodeFrom, output;
    std::optional<bool> ambiguous, essential, afterEoi, keepTime;
    bool force = false; // -o may replace an existing file
    std::vector<std::string> files;

    bool changesPosition() const {
        return lat || alt || direction || noDirection || area || areaFromPosition || altFromMap;
    }
    bool asksMapServices() const { return areaFromPosition || altFromMap; }
};

class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Offered each option before the common ones, with a way to take its value; true when taken.
using MoreOptions =
    std::function<bool(const std::string& option, const std::function<std::string()>& value)>;
// A decimal number given to an option; a UsageError naming the option when it is not one.
double parseNumber(const std::string& option, const std::string& text);
// The common options and the files; a UsageError for anything wrong.
Request parseRequest(const std::vector<std::string>& args, const MoreOptions& more = {});
// The engine options of the settings file, overridden by those of the request.
void useEngineOptions(const Request& r, bool& keepTime);

// The direction and place name of the request into the new registers.
void applyDirectionAndArea(const Request& r);
// The text fields of the open file, changed by the request, into the file's registers.
void applyTexts(const Request& r);

// What an edit did to the open file: whether to save it, a line to print for it once done,
// and remarks for standard error (what it had to leave as it was).
struct Edited {
    bool save = true;
    std::string note;
    std::vector<std::string> remarks;
};
// Edits the open file; an Exif::EngineError fails the file, which is then left untouched.
using EditFile = std::function<Edited(const std::string& file)>;
// Opens, edits and saves each file of the request; 0 when all went well, else 1. Failures
// are reported on standard error, notes on standard output, in the order of the files.
int editFiles(const Request& r, bool keepTime, const EditFile& edit);

// The map services asked for the photos of one run, as the user's settings file sets them
// up: one client for the whole run, so that photos taken close together share one request and
// a service that could not be reached is not waited for again photo after photo.
class MapLookup {
  public:
    explicit MapLookup(const Request& r);
    ~MapLookup();
    MapLookup(const MapLookup&) = delete;
    MapLookup& operator=(const MapLookup&) = delete;

    // Asks for what the request wants (--area-from-position, --alt-from-map) at the position
    // the GPS tables now hold, and applies the answers as an update does; with the XMP place
    // fields on, the place's parts go into XMP as well. Returns a text of what was filled in;
    // what the services do not know is left as it was, with a remark. An Exif::EngineError
    // (a service that cannot be reached among them) fails the file.
    std::string fill(const Request& r, std::vector<std::string>& remarks);
    // What fill would ask at the position, for a dry run.
    static std::string wouldAsk(const Request& r);

  private:
    std::unique_ptr<Places::PlaceServices> services_;
    bool xmpPlace_ = false;
};

int info(const std::vector<std::string>& files);
int set(const std::vector<std::string>& args);
int geotag(const std::vector<std::string>& args);

} // namespace cli
