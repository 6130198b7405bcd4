#pragma once

#include "IniFile.h"
#include "PlaceServices.h"

#include <string>

// What the map services are and how their answers are used, kept in section CONFIG of the
// settings file and shared by the window and the command line.
struct ServiceSettings {
    // Each service's address; an empty one turns that service off.
    Places::ServiceAddresses addresses;
    // Fill the place-name field whenever a position comes from the map, a log or the folder map.
    bool autoPlaceName = false;
    // Write the place name's parts into the XMP fields other photo programs read as well.
    bool xmpPlaceFields = false;
};

ServiceSettings ReadServiceSettings(const IniFile& ini);
void WriteServiceSettings(IniFile& ini, const ServiceSettings& settings);

// Where the services' answers are kept between runs: $XDG_CACHE_HOME (or ~/.cache), then
// NORVANE/geodot/services, beside the map's tiles.
std::string ServiceCacheFolder();

// The User-Agent every request carries: "NAME/VERSION (+ADDRESS)".
std::string ServiceUserAgent(const std::string& name, const std::string& version,
                             const std::string& address);
