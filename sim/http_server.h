// A small HTTP/1.1 server for the simulated chassis: `korvane-sim serve` plays
// the maker's web services with it on 127.0.0.1, and network tests run it
// inside the test on an ephemeral port. Plain C++ and POSIX sockets, one
// thread per connection, one request per connection ("Connection: close").
//
// Adding routes: register a handler for a method and an exact path, or for a
// path prefix (ending in "/"), before `start()`:
//
//     HttpServer server;
//     server.route("GET", "/api/ping", [](const HttpRequest &) {
//         return HttpResponse::text(200, "pong");
//     });
//     server.routePrefix("PUT", "/upload/", [&](const HttpRequest &r) {
//         store(r.path, r.body);
//         return HttpResponse::text(200, "");
//     });
//
// An exact route wins over a prefix route; among prefixes the longest wins.
// Method "" matches any method. Handlers run on connection threads, so what
// they share needs its own lock. An unrouted path gets 404, a routed path
// with another method 405.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::sim {

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // percent-decoded, without the query
    std::string query;   // after '?', undecoded
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;    // Content-Length or chunked bodies, decoded

    // The header's value, "" when absent; `name` in any case.
    std::string header(const std::string &name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;  // further headers
    std::string body;
    // Send only this many bytes of a body announced at full length, then
    // close: a transfer cut off half-way (tests).
    std::int64_t truncateAt = -1;

    static HttpResponse text(int status, std::string body,
                             std::string contentType = "text/plain; charset=utf-8");
    static HttpResponse json(int status, std::string body);
    static HttpResponse redirect(int status, const std::string &location);
};

using HttpHandler = std::function<HttpResponse(const HttpRequest &)>;

// The file below `root` that a request path names, read whole; 404 when the
// path leaves `root` ("..", "\0") or names no regular file.
HttpResponse serveFile(const std::string &root, const std::string &relativePath);

class HttpServer {
public:
    HttpServer() = default;
    ~HttpServer();  // stops
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    void route(const std::string &method, const std::string &path, HttpHandler handler);
    void routePrefix(const std::string &method, const std::string &prefix, HttpHandler handler);

    // Binds 127.0.0.1 (or `host`) at `port` (0: an ephemeral port). False with
    // a reason in `error` when the address cannot be had, with `errno` as the
    // system left it (EADDRINUSE: the port is taken).
    bool listen(std::uint16_t port, std::string *error = nullptr,
                const std::string &host = "127.0.0.1");
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT".
    std::string baseUrl() const;

    // Accepts connections on a thread of its own until `stop()`.
    void start();
    // Stops accepting and waits for the connections in progress.
    void stop();
    // The same, waiting at most `limit` for the connections: false when some
    // are still running then (they are joined by a later `stop()`; a program
    // that must end now leaves with `_Exit`).
    bool stop(std::chrono::milliseconds limit);

    // "METHOD target" of every request served so far, in arrival order.
    std::vector<std::string> requestLog() const;
    void clearRequestLog();

private:
    struct Route {
        std::string method;
        std::string path;
        bool prefix = false;
        HttpHandler handler;
    };
    void acceptLoop();
    void serveConnection(int fd);
    HttpResponse dispatch(const HttpRequest &request) const;
    bool stopWaiting(std::optional<std::chrono::milliseconds> limit);

    std::vector<Route> routes_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::string host_ = "127.0.0.1";
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;  // connections_, log_
    struct Connection {
        std::thread thread;
        int fd = -1;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> connections_;
    std::vector<std::string> log_;
};

}  // namespace korvane::sim
