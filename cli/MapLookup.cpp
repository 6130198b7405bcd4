// The place name and the altitude of a photo from the map services, for set and geotag.
#include <charconv>
#include <cmath>

#include "Cli.h"
#include "Exif.h"
#include "ExifDetails.h"
#include "GpsLog.h"
#include "IniFile.h"
#include "PlaceServices.h"
#include "ServiceSettings.h"

namespace cli {
namespace {

// Metres with at most two decimals, a point whatever the locale: "3.2", "-1.05", "2000".
std::string metresText(double metres) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::round(metres * 100) / 100).ptr;
    return std::string(buffer, end);
}

} // namespace

MapLookup::MapLookup(const Request& r) {
    const ServiceSettings settings = ReadServiceSettings(IniFile(IniFile::DefaultPath(GEODOT_NAME)));
    Places::ServiceOptions options;
    options.addresses = settings.addresses;
    options.userAgent = ServiceUserAgent(GEODOT_NAME, GEODOT_VERSION_TEXT, GEODOT_HOMEPAGE);
    options.cacheFolder = ServiceCacheFolder();
    services_ = std::make_unique<Places::PlaceServices>(std::move(options));
    xmpPlace_ = r.xmpPlace.value_or(settings.xmpPlaceFields);
}

MapLookup::~MapLookup() = default;

std::string MapLookup::fill(const Request& r, std::vector<std::string>& remarks) {
    const std::optional<Xmp::Copy> at = Exif::GpsPositionOfTables();
    if (!at)
        throw Exif::EngineError("GPS の位置がないため、地図のサービスに問い合わせられません");
    // Both answers are in before anything changes: a service that fails leaves the file as it
    // was.
    std::optional<Places::Elevation> height;
    std::optional<Places::PlaceName> name;
    if (r.altFromMap) {
        height = services_->HeightAt(at->latitude, at->longitude);
        if (!height)
            remarks.push_back("この位置の標高のデータがないため、高度は変えていません");
    }
    if (r.areaFromPosition) {
        name = services_->NameAt(at->latitude, at->longitude);
        if (name && name->text.empty())
            name.reset();
        if (!name)
            remarks.push_back("この位置の地名が見つからないため、測位地点の名称は変えていません");
    }
    if (!height && !name)
        return {};

    using namespace ExifDetails;
    std::string filled;
    if (height) {
        NewTag05 = height->metres < 0 ? -1 : 1;
        NewTag06 = height->metres;
        // A height from a map is the ground's, not the camera's: said so, with how it was
        // measured.
        filled = "高度=" + metresText(height->metres) + " m (地表の標高" +
                 (height->source.empty() ? "" : ", " + height->source) + ")";
    }
    if (name) {
        GpsLog::StorePlaceName(*name, xmpPlace_);
        filled += (filled.empty() ? "" : ", ") + std::string("測位地点の名称=") + name->text;
    }
    Exif::UpdateGPS();
    return filled;
}

std::string MapLookup::wouldAsk(const Request& r) {
    const char* what = r.areaFromPosition && r.altFromMap ? "地名と標高"
                       : r.areaFromPosition              ? "地名"
                                                         : "標高";
    return std::string("書き込むときはこの位置の") + what + "を地図のサービスに問い合わせます";
}

} // namespace cli
