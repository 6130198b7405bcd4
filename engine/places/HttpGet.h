#pragma once

#include <cstddef>
#include <string>

// One GET request over HTTP or HTTPS (libcurl), bounded in time, size and redirects. It neither
// throws nor waits for anything but the request itself; the service policy sits above it.
namespace Places {

struct HttpLimits {
    std::string userAgent;
    int timeLimitMs;          // the whole request, connecting included
    std::size_t maxBodyBytes; // of the decoded body
    int maxRedirects;
};

struct HttpReply {
    enum class Outcome {
        Answered,    // an HTTP answer arrived; see status
        Unreachable, // no connection: the name did not resolve, connecting failed, time ran out
        Failed,      // the exchange broke off (connection closed, bad TLS, too many redirects…)
        TooLarge,    // the body exceeded maxBodyBytes and was abandoned
    };
    Outcome outcome = Outcome::Failed;
    long status = 0;
    std::string body;
};

// Asks `url` with "Accept: application/json". Only http and https are followed, also in
// redirects. Safe to call from several threads at once.
HttpReply HttpGet(const std::string& url, const HttpLimits& limits);

} // namespace Places
