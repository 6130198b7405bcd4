#pragma once

#include "EngineError.h"
#include "PlaceAnswers.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Asking the map services: Japan's Geospatial Information Authority (GSI) for searches, place
// names and heights, Nominatim for searches and place names abroad.
//
// One policy for every request, as the services ask of applications: the program names itself
// (User-Agent), each service is asked no more often than its spacing allows (Nominatim at most
// once a second), what a service answered is kept in a cache on disk and asked again only when
// it has grown old, every request has a time limit, and after a service could not be reached it
// is not asked again for a while (a batch does not wait a time-out per photo when the machine
// is offline).
//
// Requests block; the window makes them on a worker thread. An object may be used from several
// threads at once.
namespace Places {

// Each service's address, to which its own query is added. An empty address turns the service
// off.
struct ServiceAddresses {
    std::string addressSearch = "https://msearch.gsi.go.jp/address-search/AddressSearch";
    std::string reverseGeocoder =
        "https://mreversegeocoder.gsi.go.jp/reverse-geocoder/LonLatToAddress";
    std::string elevation =
        "https://cyberjapandata2.gsi.go.jp/general/dem/scripts/getelevation.php";
    std::string nominatim = "https://nominatim.openstreetmap.org";
};

struct ServiceOptions {
    ServiceAddresses addresses;
    // The program's name, version and address: "geodot/0.2.3a (+https://…)".
    std::string userAgent;
    // Where answers are kept between runs; empty keeps them for this object's life only.
    std::string cacheFolder;
    // The time a request may take altogether, in milliseconds.
    int timeLimitMs = 10000;
};

// A service could not be reached (no connection, refused, timed out, or answered with an HTTP
// error). The message is for the user, in Japanese, and names the service.
class ServiceUnreachable : public Exif::EngineError {
public:
    using Exif::EngineError::EngineError;
};

// True where GSI's services answer: roughly Japan's land and waters.
bool InJapan(double lat, double lon);

class PlaceServices {
public:
    explicit PlaceServices(ServiceOptions options);
    ~PlaceServices();
    PlaceServices(const PlaceServices&) = delete;
    PlaceServices& operator=(const PlaceServices&) = delete;

    // Places matching `text`: Japanese text goes to GSI first, then to Nominatim when GSI finds
    // nothing; other text to Nominatim. Empty when nothing matched. Throws ServiceUnreachable
    // when no service that was asked could be reached, and EngineError when no service is set.
    std::vector<Found> Search(const std::string& text);

    // The place name at a position: GSI in Japan, Nominatim (in Japanese) elsewhere or where GSI
    // has none. nullopt where no service knows one (at sea). Positions within about 50 m of one
    // already asked share its answer, also across runs through the cache.
    std::optional<PlaceName> NameAt(double lat, double lon);

    // Whether a height can be asked for at the position: GSI's elevation service covers Japan
    // only, another service set in its place is asked everywhere.
    bool HeightAvailable(double lat, double lon) const;
    // The ground height at a position. nullopt where the service has no data. Throws
    // EngineError with "この地点の標高を返すサービスが設定されていません" where !HeightAvailable.
    std::optional<Elevation> HeightAt(double lat, double lon);

    // Forgets that services could not be reached: an action the user asked for again tries
    // again.
    void Retry();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace Places
