#include "PlaceServices.h"

#include "HttpGet.h"
#include "NearNames.h"
#include "ServiceCache.h"
#include "ServiceRequests.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

namespace Places {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A service that could not be reached is not asked again for this long (unless Retry), so a
// batch run offline fails at once for each photo instead of waiting out a time limit for each.
constexpr std::chrono::seconds kOfflineFor{60};
// Search text is a place's name or address; more is a paste gone wrong, not a query.
constexpr std::size_t kMaxSearchBytes = 1000;
// Services move; a longer chain is a loop or a trap.
constexpr int kMaxRedirects = 3;
// Identification is required by Nominatim's usage policy, even from a caller that gave none.
constexpr const char* kFallbackUserAgent = "geodot";

enum class Service { AddressSearch, ReverseGeocoder, Elevation, Nominatim };
constexpr std::size_t kServices = 4;

// The least time between the starts of two requests to a service. Nominatim allows one request
// a second; GSI states no limit, and ten a second is no concern to it.
milliseconds SpacingOf(Service service) {
    return service == Service::Nominatim ? milliseconds(1000) : milliseconds(100);
}

// The service as the user knows it, for messages.
std::string NameOf(Service service, const ServiceAddresses& addresses) {
    switch (service) {
    case Service::AddressSearch:
        return "国土地理院の住所検索";
    case Service::ReverseGeocoder:
        return "国土地理院の逆ジオコーダー";
    case Service::Elevation:
        return addresses.elevation == ServiceAddresses{}.elevation ? "国土地理院の標高API"
                                                                   : "標高のサービス";
    case Service::Nominatim:
        return "Nominatim";
    }
    return {};
}

const std::string& AddressOf(Service service, const ServiceAddresses& addresses) {
    switch (service) {
    case Service::AddressSearch:
        return addresses.addressSearch;
    case Service::ReverseGeocoder:
        return addresses.reverseGeocoder;
    case Service::Elevation:
        return addresses.elevation;
    case Service::Nominatim:
        break;
    }
    return addresses.nominatim;
}

// When the next request to a service may start, reserved for the caller. The schedule is the
// process's, not one object's: the window makes a new PlaceServices when its settings change,
// and requests of the old one may still be running.
Clock::time_point ReserveStart(Service service, const std::string& address) {
    static std::mutex mutex;
    static std::map<std::string, Clock::time_point> next;
    std::lock_guard lock(mutex);
    Clock::time_point& slot = next[std::to_string(static_cast<int>(service)) + " " + address];
    const Clock::time_point start = std::max(Clock::now(), slot);
    slot = start + SpacingOf(service);
    return start;
}

void RequirePosition(double lat, double lon) {
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90 || std::fabs(lon) > 180)
        throw Exif::EngineError("緯度・経度が正しくありません");
}

std::string UnreachableMessage(const std::string& name) {
    return name + "に接続できませんでした。インターネットへの接続を確認してください。";
}

} // namespace

struct PlaceServices::State {
    explicit State(ServiceOptions given)
        : options(std::move(given)), cache(options.cacheFolder), nearNames(options.cacheFolder) {
        if (options.userAgent.empty())
            options.userAgent = kFallbackUserAgent;
        if (options.timeLimitMs <= 0)
            options.timeLimitMs = ServiceOptions{}.timeLimitMs;
    }

    // The answer to a request: from the cache, else from the service. Only bodies the reader
    // accepts are kept.
    template <class Answer>
    Answer ask(Service service, const std::string& request, Answer (*read)(std::string_view)) {
        if (auto answer = kept(request, read))
            return std::move(*answer);
        const std::string body = fetch(service, request);
        Answer answer = read(body);
        cache.store(request, body);
        return answer;
    }

    // The name at a position from one name service, shared by positions near one asked before.
    template <class Answer>
    Answer nameNear(Service service, double lat, double lon, const std::string& request,
                    Answer (*read)(std::string_view)) {
        const std::string& address = AddressOf(service, options.addresses);
        if (const auto earlier = nearNames.find(address, lat, lon))
            if (auto answer = kept(*earlier, read))
                return std::move(*answer);
        Answer answer = ask(service, request, read);
        nearNames.remember(address, lat, lon, request);
        return answer;
    }

    // The kept answer to a request, read; nullopt when none is kept or it no longer reads (a
    // damaged file), so that the service is asked again.
    template <class Answer>
    std::optional<Answer> kept(const std::string& request, Answer (*read)(std::string_view)) {
        const auto body = cache.find(request);
        if (!body)
            return std::nullopt;
        try {
            return read(*body);
        } catch (const Exif::EngineError&) {
            return std::nullopt;
        }
    }

    std::string fetch(Service service, const std::string& request) {
        const std::string name = NameOf(service, options.addresses);
        const auto index = static_cast<std::size_t>(service);
        const auto failIfOffline = [&] {
            std::lock_guard lock(offlineMutex);
            if (Clock::now() < offlineUntil[index])
                throw ServiceUnreachable(UnreachableMessage(name));
        };
        failIfOffline();
        std::this_thread::sleep_until(ReserveStart(service, AddressOf(service, options.addresses)));
        failIfOffline(); // another thread may have found the service gone while this one waited

        HttpReply reply = HttpGet(
            request, {options.userAgent, options.timeLimitMs, kMaxBodyBytes, kMaxRedirects});
        switch (reply.outcome) {
        case HttpReply::Outcome::Unreachable: {
            std::lock_guard lock(offlineMutex);
            offlineUntil[index] = Clock::now() + kOfflineFor;
            throw ServiceUnreachable(UnreachableMessage(name));
        }
        case HttpReply::Outcome::Failed:
            throw ServiceUnreachable(UnreachableMessage(name));
        case HttpReply::Outcome::TooLarge:
            throw Exif::EngineError(name + "の応答が大きすぎます");
        case HttpReply::Outcome::Answered:
            break;
        }
        if (reply.status != 200)
            throw ServiceUnreachable(name + "に接続できませんでした（HTTP " +
                                     std::to_string(reply.status) +
                                     "）。しばらくしてから、もう一度お試しください。");
        return std::move(reply.body);
    }

    ServiceOptions options;
    ServiceCache cache;
    NearNames nearNames;
    std::mutex offlineMutex; // guards offlineUntil
    std::array<Clock::time_point, kServices> offlineUntil{};
    // Name lookups one at a time, so that photos of one place taken together ask only once.
    std::mutex naming;
};

bool InJapan(double lat, double lon) {
    // Okinotorishima to Cape Sōya, Yonaguni to Minamitorishima; Sakhalin lies north of it.
    if (!(lat >= 20.0 && lat <= 45.6 && lon >= 122.5 && lon <= 154.5))
        return false;
    // The Korean peninsula and the Chinese coast: nothing of Japan lies west of Tsushima and the
    // Gotō islands at these latitudes.
    if ((lat > 34.9 && lon < 130.0) || (lat > 33.0 && lon < 128.0))
        return false;
    // Russia's Pacific coast, north-west of a line from the Tumen river's mouth (42.3° N,
    // 130.7° E) to the Tatar Strait (46° N, 138° E).
    return lat - 42.3 <= (lon - 130.7) * (3.7 / 7.3);
}

PlaceServices::PlaceServices(ServiceOptions options)
    : state_(std::make_unique<State>(std::move(options))) {}

PlaceServices::~PlaceServices() = default;

std::vector<Found> PlaceServices::Search(const std::string& text) {
    const ServiceAddresses& addresses = state_->options.addresses;
    if (addresses.addressSearch.empty() && addresses.nominatim.empty())
        throw Exif::EngineError("場所を検索するサービスが設定されていません");
    const std::string_view wanted = TrimBlanks(text);
    if (wanted.empty())
        return {};
    if (wanted.size() > kMaxSearchBytes)
        throw Exif::EngineError("検索する文字列が長すぎます");

    if (!addresses.addressSearch.empty() && HasJapaneseCharacter(wanted)) {
        try {
            auto found =
                state_->ask(Service::AddressSearch,
                            GsiSearchRequest(addresses.addressSearch, wanted), &ReadGsiSearch);
            if (!found.empty() || addresses.nominatim.empty())
                return found;
        } catch (const ServiceUnreachable&) {
            // Nominatim may still find the place; without it, the user hears why nothing came.
            if (addresses.nominatim.empty())
                throw;
        }
    }
    if (addresses.nominatim.empty())
        return {};
    return state_->ask(Service::Nominatim, NominatimSearchRequest(addresses.nominatim, wanted),
                       &ReadNominatimSearch);
}

std::optional<PlaceName> PlaceServices::NameAt(double lat, double lon) {
    const ServiceAddresses& addresses = state_->options.addresses;
    if (addresses.reverseGeocoder.empty() && addresses.nominatim.empty())
        throw Exif::EngineError("地名を調べるサービスが設定されていません");
    RequirePosition(lat, lon);

    std::lock_guard naming(state_->naming);
    // GSI names places in Japan down to the 町字; where it has none (at sea, or a position
    // just outside its coverage that InJapan let through) Nominatim is asked.
    if (!addresses.reverseGeocoder.empty() && InJapan(lat, lon)) {
        if (auto name = state_->nameNear(Service::ReverseGeocoder, lat, lon,
                                         GsiReverseRequest(addresses.reverseGeocoder, lat, lon),
                                         &ReadGsiReverse))
            return name;
    }
    if (addresses.nominatim.empty())
        return std::nullopt;
    return state_->nameNear(Service::Nominatim, lat, lon,
                            NominatimReverseRequest(addresses.nominatim, lat, lon),
                            &ReadNominatimReverse);
}

bool PlaceServices::HeightAvailable(double lat, double lon) const {
    const std::string& address = state_->options.addresses.elevation;
    if (address.empty())
        return false;
    return address != ServiceAddresses{}.elevation || InJapan(lat, lon);
}

std::optional<Elevation> PlaceServices::HeightAt(double lat, double lon) {
    if (!HeightAvailable(lat, lon))
        throw Exif::EngineError("この地点の標高を返すサービスが設定されていません");
    RequirePosition(lat, lon);
    return state_->ask(Service::Elevation,
                       ElevationRequest(state_->options.addresses.elevation, lat, lon),
                       &ReadGsiElevation);
}

void PlaceServices::Retry() {
    std::lock_guard lock(state_->offlineMutex);
    state_->offlineUntil.fill({});
}

} // namespace Places
