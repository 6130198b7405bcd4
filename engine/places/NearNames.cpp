/*
 * Holds, for each service address, positions and the requests that answered them, both in memory
 * and as a tab-separated file in the folder. Every public call takes the mutex and then calls
 * loadOnce, so the file is read at most once, before the first lookup or note. remember notes in
 * memory first and then appends a line, which a later run replays through the same Note in file
 * order.
 */
#include "NearNames.h"

#include "SplitText.h"

#include "ServiceCache.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace Places {

namespace {

// A field of a line: text without tabs, line breaks or other control characters.
bool Plain(std::string_view text) {
    // The cast keeps UTF-8 bytes of 0x80 and above from reading as negative and being refused.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return !text.empty();
}

std::optional<double> Number(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// to_chars gives the shortest text that reads back as the same double; on failure the field is
// empty, which Number refuses when the file is read again.
std::string NumberText(double value) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}


} // namespace

NearNames::NearNames(std::string folder)
    : folder_(std::move(folder)),
      file_(folder_.empty() ? std::string() : folder_ + "/" + kFileName) {}

std::optional<std::string> NearNames::find(const std::string& address, double lat, double lon) {
    std::lock_guard lock(mutex_);
    loadOnce();
    const auto service = byService_.find(address);
    if (service == byService_.end())
        return std::nullopt;
    const std::size_t* slot = service->second.near.find(lat, lon);
    return slot ? std::optional(service->second.requests[*slot]) : std::nullopt;
}

void NearNames::remember(const std::string& address, double lat, double lon,
                         const std::string& request) {
    std::lock_guard lock(mutex_);
    loadOnce();
    Note(byService_[address], lat, lon, request);
    if (Plain(address) && Plain(request))
        append(NumberText(lat) + "\t" + NumberText(lon) + "\t" + address + "\t" + request + "\n");
}

void NearNames::Note(Service& service, double lat, double lon, const std::string& request) {
    // The older slot is also pointed at the new request, so positions nearer the old entry than
    // the new one get the fresh answer too; the new position is still added below.
    if (const std::size_t* older = service.near.find(lat, lon))
        service.requests[*older] = request;
    service.requests.push_back(request);
    service.near.remember(lat, lon, service.requests.size() - 1);
}

void NearNames::loadOnce() {
    if (loaded_ || file_.empty())
        return;
    // Set before reading, so a missing, unreadable or removed file is not tried again in this run.
    loaded_ = true;
    std::error_code error;
    const auto size = std::filesystem::file_size(file_, error);
    if (error)
        return;
    if (size > kMaxFileBytes) {
        // Forgetting the oldest answers costs requests, never a wrong name.
        std::filesystem::remove(file_, error);
        return;
    }
    std::ifstream in(file_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const auto fields = SplitText(line, '\t');
        // A request must begin with its service's address, so a line cannot pair one service with
        // another's request.
        if (fields.size() != 4 || !Plain(fields[2]) || !Plain(fields[3]) ||
            !fields[3].starts_with(fields[2]))
            continue;
        const auto lat = Number(fields[0]);
        const auto lon = Number(fields[1]);
        if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon) || std::fabs(*lat) > 90 ||
            std::fabs(*lon) > 180)
            continue;
        Note(byService_[std::string(fields[2])], *lat, *lon, std::string(fields[3]));
    }
}

void NearNames::append(const std::string& line) const {
    if (file_.empty() || !ServiceCache::MakeFolder(folder_))
        return;
    // One write of a line opened for appending: lines of processes writing at once do not mix.
    const int fd =
        ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t wrote = ::write(fd, line.data(), line.size());
    ::close(fd);
}

} // namespace Places
