#include "ServiceCache.h"

#include "PlaceAnswers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace Places {

namespace {

// A session of searches keeps at most this many answers in memory; the disk keeps the rest.
constexpr std::size_t kMaxInMemory = 2000;
// Requests are URLs of a few hundred bytes; a longer first line is not one of ours.
constexpr std::size_t kMaxRequestBytes = 16 * 1024;

// A request is kept on disk only when it fits on the file's first line.
bool FitsOnOneLine(const std::string& request) {
    return request.size() <= kMaxRequestBytes &&
           request.find_first_of("\r\n", 0) == std::string::npos;
}

bool WriteAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool Fresh(std::chrono::system_clock::time_point stored) {
    const auto age = std::chrono::system_clock::now() - stored;
    // A time ahead of the clock (a clock set back, a copied file) does not make an answer fresh
    // for ever.
    return age < ServiceCache::kMaxAge && age > -std::chrono::hours(24);
}

} // namespace

ServiceCache::ServiceCache(std::string folder) : folder_(std::move(folder)) {}

bool ServiceCache::MakeFolder(const std::string& folder) {
    if (folder.empty())
        return false;
    std::error_code error;
    const std::filesystem::path path(folder);
    if (std::filesystem::is_directory(path, error))
        return true;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), error);
    // Answers say where the user's photos were taken: for the user's eyes only.
    return ::mkdir(folder.c_str(), 0700) == 0 || std::filesystem::is_directory(path, error);
}

std::string ServiceCache::fileFor(const std::string& request) const {
    char name[17];
    std::snprintf(name, sizeof name, "%016llx",
                  static_cast<unsigned long long>(XXH3_64bits(request.data(), request.size())));
    return folder_ + "/" + name;
}

std::optional<std::string> ServiceCache::find(const std::string& request) {
    {
        std::lock_guard lock(mutex_);
        const auto kept = memory_.find(request);
        if (kept != memory_.end()) {
            if (Fresh(kept->second.stored))
                return kept->second.body;
            memory_.erase(kept);
        }
    }
    return readFile(request);
}

void ServiceCache::store(const std::string& request, const std::string& body) {
    {
        std::lock_guard lock(mutex_);
        if (memory_.size() >= kMaxInMemory)
            memory_.clear();
        memory_[request] = Kept{body, std::chrono::system_clock::now()};
    }
    writeFile(request, body);
}

std::optional<std::string> ServiceCache::readFile(const std::string& request) const {
    if (folder_.empty() || !FitsOnOneLine(request))
        return std::nullopt;
    const int fd = ::open(fileFor(request).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> body;
    struct stat status {};
    const std::size_t expectedHead = request.size() + 1;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::size_t>(status.st_size) >= expectedHead &&
        static_cast<std::size_t>(status.st_size) - expectedHead <= kMaxBodyBytes &&
        Fresh(std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec))) {
        std::string content(static_cast<std::size_t>(status.st_size), '\0');
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        if (done == content.size() && content.compare(0, request.size(), request) == 0 &&
            content[request.size()] == '\n')
            body = content.substr(expectedHead);
    }
    ::close(fd);
    return body;
}

void ServiceCache::writeFile(const std::string& request, const std::string& body) const {
    if (!FitsOnOneLine(request) || !MakeFolder(folder_))
        return;
    // Written beside its place and renamed over it, so that a reader never sees half an
    // answer, whichever process writes.
    const std::string target = fileFor(request);
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    const bool written = WriteAll(fd, request + "\n" + body);
    if (::close(fd) == 0 && written && ::rename(temporary.c_str(), target.c_str()) == 0)
        return;
    ::unlink(temporary.c_str());
}

} // namespace Places
