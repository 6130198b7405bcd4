/*
 * Keeps one place-services client and rebuilds it only when the configured service addresses
 * differ from those it was built for. Callers hold the returned shared pointer, so a replaced
 * client lives on until their own requests let it go.
 */
#include "Unit1.h"

#include "MapPage.h"

#include <QThreadPool>

std::shared_ptr<Places::PlaceServices> TForm1::placeServices() {
    const Places::ServiceAddresses& now = PlaceServiceSettings.addresses;
    const auto same = [](const Places::ServiceAddresses& a, const Places::ServiceAddresses& b) {
        return a.addressSearch == b.addressSearch && a.reverseGeocoder == b.reverseGeocoder &&
               a.elevation == b.elevation && a.nominatim == b.nominatim;
    };
    // Requests still running keep the old client alive through their own reference.
    if (!placeServices_ || !same(placeServicesFor_, now)) {
        Places::ServiceOptions options;
        options.addresses = now;
        options.userAgent = ServiceUserAgent(GEODOT_NAME, GEODOT_VERSION_TEXT,
                                             ProjectAddress().toStdString());
        options.cacheFolder = ServiceCacheFolder();
        placeServices_ = std::make_shared<Places::PlaceServices>(std::move(options));
        // Remembered so the next call can tell whether the addresses moved since this client was
        // built.
        placeServicesFor_ = now;
    }
    return placeServices_;
}
