/*
 * Moves the map-service settings between section CONFIG of an IniFile and a ServiceSettings value,
 * and builds the cache folder path and the User-Agent string that service requests use.
 */
#include "ServiceSettings.h"

#include <cstdlib>

namespace {

constexpr char kSection[] = "CONFIG";

} // namespace

ServiceSettings ReadServiceSettings(const IniFile& ini) {
    ServiceSettings s;
    Places::ServiceAddresses& a = s.addresses;
    // Each address key falls back to the address already in the struct, so a settings file without
    // the key keeps the built-in address instead of an empty one, which would turn that service
    // off.
    a.addressSearch = ini.ReadString(kSection, "AddressSearchURL", a.addressSearch);
    a.reverseGeocoder = ini.ReadString(kSection, "ReverseGeocoderURL", a.reverseGeocoder);
    a.elevation = ini.ReadString(kSection, "ElevationURL", a.elevation);
    a.nominatim = ini.ReadString(kSection, "NominatimURL", a.nominatim);
    s.autoPlaceName = ini.ReadBool(kSection, "AutoPlaceName", false);
    s.xmpPlaceFields = ini.ReadBool(kSection, "XmpPlaceFields", false);
    return s;
}

void WriteServiceSettings(IniFile& ini, const ServiceSettings& s) {
    ini.WriteString(kSection, "AddressSearchURL", s.addresses.addressSearch);
    ini.WriteString(kSection, "ReverseGeocoderURL", s.addresses.reverseGeocoder);
    ini.WriteString(kSection, "ElevationURL", s.addresses.elevation);
    ini.WriteString(kSection, "NominatimURL", s.addresses.nominatim);
    ini.WriteBool(kSection, "AutoPlaceName", s.autoPlaceName);
    ini.WriteBool(kSection, "XmpPlaceFields", s.xmpPlaceFields);
}

std::string ServiceCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string base;
    // An XDG_CACHE_HOME that is empty or not an absolute path is ignored; with neither it nor a
    // non-empty HOME the result is empty, so callers get no folder.
    if (cache && *cache == '/')
        base = cache;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.cache";
    else
        return {};
    return base + "/NORVANE/geodot/services";
}

std::string ServiceUserAgent(const std::string& name, const std::string& version,
                             const std::string& address) {
    return name + "/" + version + " (+" + address + ")";
}
