#include "HttpGet.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace Places {

namespace {

struct Download {
    std::string body;
    std::size_t limit;
    bool tooLarge = false;
};

// Collects the body; returning less than was offered makes libcurl abandon the transfer, so a
// body without a declared length stops at the limit rather than filling memory.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto& download = *static_cast<Download*>(user);
    const std::size_t bytes = size * count;
    if (bytes > download.limit - download.body.size()) {
        download.tooLarge = true;
        return 0;
    }
    download.body.append(data, bytes);
    return bytes;
}

HttpReply::Outcome OutcomeOf(CURLcode code, const Download& download) {
    if (download.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return HttpReply::Outcome::TooLarge;
    switch (code) {
    case CURLE_OK:
        return HttpReply::Outcome::Answered;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        return HttpReply::Outcome::Unreachable;
    default:
        return HttpReply::Outcome::Failed;
    }
}

void InitialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

HttpReply HttpGet(const std::string& url, const HttpLimits& limits) {
    InitialiseOnce();
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   &curl_easy_cleanup);
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Accept: application/json"), &curl_slist_free_all);
    if (!curl || !headers)
        return {};

    Download download{{}, limits.maxBodyBytes};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, limits.userAgent.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(limits.maxRedirects));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeLimitMs));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.timeLimitMs));
    // Signals cannot interrupt name resolution on a worker thread; they are not used.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A declared length over the limit is refused before the body comes; the limit applies to
    // the decoded body, so a small compressed answer cannot unpack into a huge one.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(limits.maxBodyBytes));
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download);

    const CURLcode code = curl_easy_perform(handle);
    HttpReply reply;
    reply.outcome = OutcomeOf(code, download);
    if (reply.outcome == HttpReply::Outcome::Answered) {
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
        reply.body = std::move(download.body);
    }
    return reply;
}

} // namespace Places
