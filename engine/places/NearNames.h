#pragma once

#include "NearbyAnswers.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Which request answered the place name near a position, for each name service: photos taken
// within kRadiusMetres of one already named share its answer, read from the ServiceCache. With
// a folder the index is also a file there (near-names.tsv, a line per answer: latitude,
// longitude, the service's address, the request), so that a later run shares the answers too.
// The file is read when first needed; it is started afresh when it has grown beyond
// kMaxFileBytes.
//
// A position is asked again although one near it was asked before only when that answer is no
// longer in the cache (it grew old or was damaged). The new request then also replaces the old
// one's, in this run and, as the file is read in order, in the next.
namespace Places {

class NearNames {
  public:
    static constexpr double kRadiusMetres = 50;
    static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
    static constexpr const char* kFileName = "near-names.tsv";

    explicit NearNames(std::string folder);

    // The request that answered for a position near (lat, lon) at the service at `address`.
    std::optional<std::string> find(const std::string& address, double lat, double lon);
    void remember(const std::string& address, double lat, double lon, const std::string& request);

  private:
    struct Service {
        NearbyAnswers<std::size_t> near{kRadiusMetres}; // index into requests
        std::vector<std::string> requests;
    };

    static void Note(Service& service, double lat, double lon, const std::string& request);
    void loadOnce();
    void append(const std::string& line) const;

    std::string folder_;
    std::string file_; // empty without a folder
    std::mutex mutex_;
    bool loaded_ = false;
    std::map<std::string, Service> byService_;
};

} // namespace Places
