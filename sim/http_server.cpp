/*
 * A small threaded HTTP/1.1 server. The call order is: listen binds an IPv4 socket, routes are
 * registered, then start launches a thread that accepts connections. Each connection gets its own
 * thread, which reads one request (request line, headers, then a body given by Content-Length or
 * by chunks), logs it and dispatches it to the best matching route. It answers with Connection:
 * close. mutex_ guards the connection list and the request log. The routes are read without it, so
 * they are registered before start. stop tears down the listener once, then wakes the open
 * connections and joins them, either waiting for all or only up to a time limit.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace korvane::sim {

namespace {

// Limits of what a client may send.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// Caps a whole body at 512 MiB; a chunked body counts all its chunks together against this.
constexpr std::size_t kMaxBodyBytes = std::size_t(512) * 1024 * 1024;
// A client that sends nothing for this long is dropped.
constexpr int kReceiveTimeoutSeconds = 30;

// Any status not listed gets the phrase "Status".
const char *reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Strips only spaces and tabs; an all-blank string becomes empty.
std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Turns "%2F" into '/'. A '%' not followed by two hex digits is kept as it is, so "a%2" stays
// "a%2". '+' is left unchanged.
std::string percentDecode(const std::string &s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(char(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL makes a closed peer give an error
// rather than SIGPIPE. An error or a zero-byte send gives false.
bool sendAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Reads from the socket into `buffer` until it holds at least `want` bytes.
bool fill(int fd, std::string &buffer, std::size_t want)
{
    // A recv that times out under SO_RCVTIMEO, fails or meets a closed peer gives false. A 64 KiB
    // read may overshoot `want`; the extra bytes stay in `buffer` for the next reader.
    char chunk[65536];
    while (buffer.size() < want) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer.append(chunk, std::size_t(n));
    }
    return true;
}

// A line ending in CRLF from `buffer` at `pos`, reading more as needed.
bool readLine(int fd, std::string &buffer, std::size_t &pos, std::string &line)
{
    while (true) {
        // The search starts at `pos`, the end of the previous line. If more than kMaxHeaderBytes
        // are unread without a CRLF, the line is refused.
        const auto end = buffer.find("\r\n", pos);
        if (end != std::string::npos) {
            line = buffer.substr(pos, end - pos);
            pos = end + 2;
            return true;
        }
        // Asking for one byte more than `buffer` holds returns after any recv that brings data, so
        // the search repeats as soon as something arrives.
        if (buffer.size() - pos > kMaxHeaderBytes || !fill(fd, buffer, buffer.size() + 1))
            return false;
    }
}

// A number of `base` 10 or 16 made of digits only (leading zeros allowed),
// at most `limit`; none for a sign, a blank, any other character, no digit at
// all or a value beyond the limit.
std::optional<std::size_t> boundedNumber(const std::string &text, int base, std::size_t limit)
{
    // For example, "1F" in base 16 gives 1, then 31. An empty text is refused, as the comment
    // above says.
    if (text.empty())
        return std::nullopt;
    std::size_t value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        // value * base + digit <= limit, without overflow.
        if (std::size_t(digit) > limit || value > (limit - std::size_t(digit)) / std::size_t(base))
            return std::nullopt;
        value = value * std::size_t(base) + std::size_t(digit);
    }
    return value;
}

// The body after the header block: Content-Length or chunked. False for a
// malformed or oversized body, or a connection closed before its end.
bool readBody(int fd, std::string &buffer, std::size_t pos, HttpRequest &r, const std::atomic<bool> &stopping)
{
    // Chunked coding is checked first, so it wins when Content-Length is also present. The loop
    // gives up with false once the server is stopping.
    if (lower(r.header("transfer-encoding")).find("chunked") != std::string::npos) {
        while (!stopping) {
            std::string sizeLine;
            if (!readLine(fd, buffer, pos, sizeLine))
                return false;
            // A chunk size is hexadecimal digits, optionally followed by
            // extensions after ";"; a negative size or one beyond what is
            // left of the body limit ends the request.
            const auto size = boundedNumber(trim(sizeLine.substr(0, sizeLine.find(';'))), 16,
                                            kMaxBodyBytes - r.body.size());
            if (!size)
                return false;
            // A zero-size chunk ends the body; trailer lines are read and discarded up to the
            // empty line.
            if (*size == 0) {
                std::string trailer;
                do {
                    if (!readLine(fd, buffer, pos, trailer))
                        return false;
                } while (!trailer.empty());
                return true;
            }
            // Waits for the chunk's data plus its CRLF, which must follow the data exactly.
            if (!fill(fd, buffer, pos + *size + 2) || buffer.compare(pos + *size, 2, "\r\n") != 0)
                return false;
            r.body.append(buffer, pos, *size);
            pos += *size + 2;
        }
        return false;
    }
    const std::string length = r.header("content-length");
    // Neither chunked nor Content-Length means an empty body.
    if (length.empty())
        return true;
    const auto size = boundedNumber(length, 10, kMaxBodyBytes);
    if (!size || !fill(fd, buffer, pos + *size))
        return false;
    // Bytes after the body are not read, since each connection carries one request.
    r.body = buffer.substr(pos, *size);
    return true;
}

// Content-Length always states the full body size, so a truncateAt below it leaves the client with
// a shorter body than announced. A HEAD request gets the headers only.
void sendResponse(int fd, const HttpRequest &request, const HttpResponse &response)
{
    std::ostringstream head;
    head << "HTTP/1.1 " << response.status << ' ' << reason(response.status) << "\r\n"
         << "Content-Type: " << response.contentType << "\r\n"
         << "Content-Length: " << response.body.size() << "\r\n"
         << "Connection: close\r\n";
    for (const auto &[name, value] : response.headers)
        head << name << ": " << value << "\r\n";
    head << "\r\n";
    const std::string h = head.str();
    if (!sendAll(fd, h.data(), h.size()) || request.method == "HEAD")
        return;
    std::size_t size = response.body.size();
    if (response.truncateAt >= 0)
        size = std::min(size, std::size_t(response.truncateAt));
    sendAll(fd, response.body.data(), size);
}

}  // namespace

// serveConnection stores header names lowercased, so the lookup lowercases `name`. A missing
// header gives an empty string.
std::string HttpRequest::header(const std::string &name) const
{
    const auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

HttpResponse HttpResponse::text(int status, std::string body, std::string contentType)
{
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

HttpResponse HttpResponse::json(int status, std::string body)
{
    return text(status, std::move(body), "application/json");
}

// The redirect has an empty body and the target in a Location header.
HttpResponse HttpResponse::redirect(int status, const std::string &location)
{
    HttpResponse r = text(status, "");
    r.headers.emplace_back("Location", location);
    return r;
}

HttpResponse serveFile(const std::string &root, const std::string &relativePath)
{
    // relative_path drops the leading root, so "/content/a.json" under root "web" becomes
    // "web/content/a.json". Any ".." component gives 404.
    const fs::path rel = fs::path(relativePath).relative_path();
    for (const auto &part : rel)
        if (part == ".." || part.string().find('\0') != std::string::npos)
            return HttpResponse::text(404, "Not Found\n");
    const fs::path file = fs::path(root) / rel;
    std::error_code ec;
    // Anything that is not a regular file, missing paths and directories alike, gives 404.
    if (!fs::is_regular_file(file, ec))
        return HttpResponse::text(404, "Not Found\n");
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in && !in.eof())
        return HttpResponse::text(500, "Unreadable\n");
    HttpResponse r;
    r.body = content.str();
    const std::string ext = file.extension().string();
    // Only .json gets its own content type; other files keep HttpResponse's default.
    if (ext == ".json")
        r.contentType = "application/json";
    return r;
}

HttpServer::~HttpServer()
{
    // Stopping joins every connection thread, so no thread outlives the server it points to.
    stop();
}

void HttpServer::route(const std::string &method, const std::string &path, HttpHandler handler)
{
    routes_.push_back({method, path, false, std::move(handler)});
}

void HttpServer::routePrefix(const std::string &method, const std::string &prefix, HttpHandler handler)
{
    routes_.push_back({method, prefix, true, std::move(handler)});
}

bool HttpServer::listen(std::uint16_t port, std::string *error, const std::string &host)
{
    // errno is saved before strerror and close can change it, then restored for the caller.
    const auto failWith = [&](const std::string &what) {
        const int cause = errno;
        if (error)
            *error = what + ": " + std::strerror(cause);
        if (listenFd_ >= 0)
            ::close(listenFd_);
        listenFd_ = -1;
        errno = cause;  // callers may tell a taken port from other failures
        return false;
    };
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return failWith("socket");
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // `host` must be a dotted IPv4 address; anything else fails with EINVAL.
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        errno = EINVAL;
        return failWith("address " + host);
    }
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return failWith("bind " + host + ":" + std::to_string(port));
    if (::listen(listenFd_, 64) != 0)
        return failWith("listen");
    // Reads back the bound port, so listening on port 0 stores the port the kernel picked.
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    host_ = host;
    return true;
}

std::string HttpServer::baseUrl() const
{
    return "http://" + host_ + ":" + std::to_string(port_);
}

void HttpServer::start()
{
    // Does nothing before a successful listen or while the accept thread runs. Because stop closes
    // the socket, serving again needs a new listen first.
    if (listenFd_ < 0 || acceptThread_.joinable())
        return;
    stopping_ = false;
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void HttpServer::stop()
{
    stopWaiting(std::nullopt);
}

bool HttpServer::stop(std::chrono::milliseconds limit)
{
    return stopWaiting(limit);
}

bool HttpServer::stopWaiting(std::optional<std::chrono::milliseconds> limit)
{
    // exchange makes only the first call tear down the listener. Later calls go straight on to
    // handling connections that are still open.
    if (!stopping_.exchange(true)) {
        if (listenFd_ >= 0)
            ::shutdown(listenFd_, SHUT_RDWR);  // wakes accept()
        if (acceptThread_.joinable())
            acceptThread_.join();
        if (listenFd_ >= 0)
            ::close(listenFd_);
        listenFd_ = -1;
    }
    std::vector<Connection> connections;
    {
        std::lock_guard lock(mutex_);
        // Wake connections still waiting for a slow client.
        for (auto &c : connections_)
            if (!*c.done)
                ::shutdown(c.fd, SHUT_RDWR);
        // Joining happens outside the lock, because each connection thread takes mutex_ in its
        // last step and would otherwise deadlock.
        connections.swap(connections_);
    }
    // With a limit, this polls every 10 ms until every connection is done or the deadline passes.
    if (limit) {
        const auto deadline = std::chrono::steady_clock::now() + *limit;
        const auto allDone = [&] {
            return std::all_of(connections.begin(), connections.end(), [](const Connection &c) { return bool(*c.done); });
        };
        while (!allDone() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<Connection> running;
    for (auto &c : connections) {
        if (limit && !*c.done)
            running.push_back(std::move(c));
        else
            c.thread.join();
    }
    // Unfinished connections go back into the list and the call returns false. A later stop
    // without a limit joins them.
    if (running.empty())
        return true;
    std::lock_guard lock(mutex_);
    for (auto &c : running)
        connections_.push_back(std::move(c));
    return false;
}

std::vector<std::string> HttpServer::requestLog() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

void HttpServer::clearRequestLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
}

void HttpServer::acceptLoop()
{
    while (!stopping_) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break;  // shut down
        }
        // Finished threads are reaped on each new connection, so a long run keeps no ended threads
        // around.
        std::lock_guard lock(mutex_);
        // Join the connections that have ended, so a long run keeps no
        // finished threads around.
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (*it->done) {
                it->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        // The done flag is shared between the thread and its list entry, so each side can read it
        // while the other still exists.
        auto done = std::make_shared<std::atomic<bool>>(false);
        connections_.push_back({std::thread([this, fd, done] {
                                    serveConnection(fd);
                                    // fd is closed and done is set under mutex_. stopWaiting,
                                    // holding the same lock, then shuts down only connections not
                                    // yet done, never a closed fd number that may have been
                                    // reused.
                                    std::lock_guard lock(mutex_);
                                    ::close(fd);
                                    *done = true;
                                }),
                                fd, done});
    }
}

void HttpServer::serveConnection(int fd)
{
    // Each recv waits at most 30 seconds, after which reading fails and the connection ends.
    timeval timeout{kReceiveTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string buffer;
    std::size_t pos = 0;
    HttpRequest request;
    std::string line;
    bool ok = readLine(fd, buffer, pos, line);
    if (ok) {
        // A line such as "GET /x HTTP/1.1" is split into method, target and version. Any HTTP/1.x
        // version is accepted.
        std::istringstream first(line);
        std::string version;
        first >> request.method >> request.target >> version;
        ok = !request.method.empty() && !request.target.empty() && version.rfind("HTTP/1.", 0) == 0;
    }
    while (ok) {
        ok = readLine(fd, buffer, pos, line);
        if (!ok || line.empty())
            break;
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            ok = false;
            break;
        }
        // A repeated header keeps its last value; a line without a colon rejects the request.
        request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    // The interim 100 Continue is sent before reading the body, so a client waiting for it starts
    // sending.
    if (ok && lower(request.header("expect")) == "100-continue")
        sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25);
    if (ok)
        ok = readBody(fd, buffer, pos, request, stopping_);
    if (ok) {
        // Only the path is percent-decoded, after the query is split off, so an encoded '?' stays
        // in the path. The log keeps the raw target.
        const auto q = request.target.find('?');
        request.path = percentDecode(request.target.substr(0, q));
        if (q != std::string::npos)
            request.query = request.target.substr(q + 1);
        {
            std::lock_guard lock(mutex_);
            log_.push_back(request.method + " " + request.target);
        }
        sendResponse(fd, request, dispatch(request));
    } else if (!buffer.empty()) {
        // A malformed request gets a 400 only if any bytes arrived; a connection closed silently
        // gets no reply.
        sendResponse(fd, request, HttpResponse::text(400, "Bad Request\n"));
    }
    ::shutdown(fd, SHUT_WR);
}

HttpResponse HttpServer::dispatch(const HttpRequest &request) const
{
    const Route *best = nullptr;
    bool pathKnown = false;
    for (const auto &r : routes_) {
        const bool matches = r.prefix ? request.path.rfind(r.path, 0) == 0 : request.path == r.path;
        if (!matches)
            continue;
        pathKnown = true;
        // A route with an empty method matches every method, and GET routes also serve HEAD.
        if (!r.method.empty() && r.method != request.method
            && !(r.method == "GET" && request.method == "HEAD"))
            continue;
        // An exact route beats any prefix route, and is never replaced by a later one. Among
        // prefix routes the longest wins, so an exact route for "/content/a.json" beats prefix
        // "/content/".
        if (!best || (best->prefix && (!r.prefix || r.path.size() > best->path.size())))
            best = &r;
    }
    if (best)
        return best->handler(request);
    // A path some route matches, but not for this method, gives 405; an unknown path gives 404.
    return pathKnown ? HttpResponse::text(405, "Method Not Allowed\n")
                     : HttpResponse::text(404, "Not Found\n");
}

}  // namespace korvane::sim
