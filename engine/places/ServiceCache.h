#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// The answers services gave, by the request that asked for them: in memory for the object's
// life and, when a folder is given, on disk between runs. One file per request, named by a hash
// of the request and holding the request on its first line (so two requests with the same hash
// only miss each other), then the body. Answers older than kMaxAge are asked again.
//
// The cache only ever saves requests: a file that cannot be read is a miss, one that cannot be
// written is not an error. Safe to use from several threads and processes at once.
namespace Places {

class ServiceCache {
  public:
    static constexpr std::chrono::hours kMaxAge{24 * 30};

    // An empty folder keeps answers in memory only. The folder is made (mode 0700) when the
    // first answer is stored.
    explicit ServiceCache(std::string folder);

    std::optional<std::string> find(const std::string& request);
    void store(const std::string& request, const std::string& body);

    // The file that holds the answer to `request` (for tests and the index of names).
    std::string fileFor(const std::string& request) const;
    const std::string& folder() const { return folder_; }

    // Makes the folder when it is missing; false when there is none to write to.
    static bool MakeFolder(const std::string& folder);

  private:
    struct Kept {
        std::string body;
        std::chrono::system_clock::time_point stored;
    };

    std::optional<std::string> readFile(const std::string& request) const;
    void writeFile(const std::string& request, const std::string& body) const;

    std::string folder_;
    std::mutex mutex_;
    std::map<std::string, Kept> memory_;
};

} // namespace Places
