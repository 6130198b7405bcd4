#pragma once

// A stand-in for a web service, on 127.0.0.1 at a port of its own choosing, for tests that must
// not reach the network. It answers GET requests by path: a test sets the status, body and
// headers of each path's answer, may make it slow or have the connection closed without an
// answer, and reads back every request it received (path, query, headers, time of arrival).
// Paths without an answer get 404. Each connection is served on its own thread and closed after
// one answer, so slow answers do not hold up others.
//
//   testsupport::StandInServer server;
//   server.answer("/search", StandInServer::Reply::Ok(R"([{"lat":"1","lon":"2"}])"));
//   server.answer("/slow", StandInServer::Reply::Ok("{}").slow(2000));
//   ... point the program at server.address() + "/search" ...
//   EXPECT_EQ(server.requests().size(), 1u);
//   EXPECT_EQ(server.requests()[0].param("q"), "東京");

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

class StandInServer {
  public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json; charset=utf-8";
        // Extra header lines, e.g. {"Location", "http://127.0.0.1:1/elsewhere"}.
        std::vector<std::pair<std::string, std::string>> headers;
        // Waits this long after the request before answering (a slow service).
        int delayMs = 0;
        // Closes the connection without answering at all (a failing service).
        bool hangUp = false;
        // Without Content-Length the body's end is the connection's end.
        bool announceLength = true;

        static Reply Ok(std::string body) {
            Reply reply;
            reply.body = std::move(body);
            return reply;
        }
        static Reply Status(int status, std::string body = {}) {
            Reply reply = Ok(std::move(body));
            reply.status = status;
            return reply;
        }
        static Reply HangUp() {
            Reply reply;
            reply.hangUp = true;
            return reply;
        }
        Reply slow(int ms) const {
            Reply reply = *this;
            reply.delayMs = ms;
            return reply;
        }
    };

    struct Request {
        std::string method, path, query;            // query without '?', as sent
        std::map<std::string, std::string> headers; // names in lower case
        std::chrono::steady_clock::time_point received;

        // A query parameter, percent-decoded ('+' as a blank); nullopt when absent.
        std::optional<std::string> param(const std::string& name) const {
            std::size_t start = 0;
            while (start <= query.size()) {
                const std::size_t end = std::min(query.find('&', start), query.size());
                const std::string pair = query.substr(start, end - start);
                const std::size_t equals = pair.find('=');
                if (Decode(pair.substr(0, equals)) == name)
                    return equals == std::string::npos ? std::string()
                                                       : Decode(pair.substr(equals + 1));
                start = end + 1;
            }
            return std::nullopt;
        }
        // A header's value, or "" when it was not sent.
        std::string header(std::string name) const {
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const auto found = headers.find(name);
            return found == headers.end() ? std::string() : found->second;
        }
    };

    using Handler = std::function<Reply(const Request&)>;

    // Listens on `port`, or on a free port of its choosing when 0 (e.g. on refusedPort(), to
    // have a service come back).
    explicit StandInServer(int port = 0) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the stand-in server could not listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~StandInServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all(); // ends the delays of slow answers
        acceptor_.join();
        std::vector<std::thread> connections;
        {
            std::lock_guard lock(mutex_);
            connections.swap(connections_);
        }
        for (std::thread& connection : connections)
            connection.join();
        ::close(listener_);
    }

    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    // "http://127.0.0.1:PORT", without a slash at the end.
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // How requests for `path` (without the query) are answered from now on.
    void answer(const std::string& path, Reply reply) {
        answer(path, Handler([reply = std::move(reply)](const Request&) { return reply; }));
    }
    // An answer made from the request, e.g. one that depends on its query.
    void answer(const std::string& path, Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_[path] = std::move(handler);
    }

    // Every request received so far, in order of arrival.
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<Request> requestsTo(const std::string& path) const {
        std::lock_guard lock(mutex_);
        std::vector<Request> out;
        for (const Request& request : requests_)
            if (request.path == path)
                out.push_back(request);
        return out;
    }
    void forgetRequests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

    // A port on 127.0.0.1 where nothing listens: connections to it are refused.
    static int refusedPort() {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(probe); // bound but never listening, and now free again
        return ntohs(address.sin_port);
    }

  private:
    // A request head larger than this is not a request of the program's.
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;

    static std::string Decode(const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+') {
                out += ' ';
            } else if (text[i] == '%' && i + 2 < text.size() &&
                       std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    void acceptLoop() {
        while (!stopping()) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0)
                continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, connection] {
                serve(connection);
                ::close(connection);
            });
        }
    }

    // Reads the request head; nullopt when the client went away first.
    std::optional<std::string> readHead(int connection) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHeadBytes) {
            pollfd waiting{connection, POLLIN, 0};
            if (::poll(&waiting, 1, 20) == 0) {
                if (stopping())
                    return std::nullopt;
                continue;
            }
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                return std::nullopt;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        return head;
    }

    static Request Parse(const std::string& head) {
        Request request;
        request.received = std::chrono::steady_clock::now();
        std::size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const std::size_t space1 = first.find(' ');
        const std::size_t space2 = first.find(' ', space1 + 1);
        request.method = first.substr(0, space1);
        const std::string target = first.substr(space1 + 1, space2 - space1 - 1);
        const std::size_t mark = target.find('?');
        request.path = target.substr(0, mark);
        request.query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
        while (lineEnd != std::string::npos && lineEnd + 2 < head.size()) {
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd - start);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const std::size_t valueStart = line.find_first_not_of(' ', colon + 1);
            request.headers[name] = valueStart == std::string::npos ? "" : line.substr(valueStart);
        }
        return request;
    }

    void serve(int connection) {
        const std::optional<std::string> head = readHead(connection);
        if (!head)
            return;
        const Request request = Parse(*head);
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            const auto found = handlers_.find(request.path);
            if (found != handlers_.end())
                handler = found->second;
        }
        const Reply reply = handler ? handler(request) : Reply::Status(404);
        if (reply.delayMs > 0) {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(reply.delayMs),
                           [this] { return stopping_; });
            if (stopping_)
                return;
        }
        if (reply.hangUp)
            return;
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Stand-in\r\n";
        out += "Content-Type: " + reply.contentType + "\r\n";
        if (reply.announceLength)
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        for (const auto& [name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += reply.body;
        for (std::size_t sent = 0; sent < out.size();) {
            const ssize_t wrote =
                ::send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0)
                return; // the client stopped reading (e.g. it refused an oversized body)
            sent += static_cast<std::size_t>(wrote);
        }
        ::shutdown(connection, SHUT_WR);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::string, Handler> handlers_;
    std::vector<Request> requests_;
    std::vector<std::thread> connections_;
};

} // namespace testsupport
