// The simulated chassis's HTTP server: routing, bodies and the file route.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "sim/http_server.h"
#include "support/test_env.h"

using namespace korvane::sim;

namespace {

// Sends raw bytes and returns everything the server answers.
std::string exchange(std::uint16_t port, const std::string &request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    // A server that never answers fails the exchange instead of hanging it.
    timeval bound{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        answer.append(buf, std::size_t(n));
    ::close(fd);
    return answer;
}

std::string statusLine(const std::string &answer)
{
    return answer.substr(0, answer.find("\r\n"));
}

std::string body(const std::string &answer)
{
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

}  // namespace

TEST(HttpServer, RoutesByMethodExactPathAndLongestPrefix)
{
    HttpServer server;
    server.route("GET", "/a/exact", [](const HttpRequest &) { return HttpResponse::text(200, "exact"); });
    server.routePrefix("GET", "/a/", [](const HttpRequest &r) { return HttpResponse::text(200, "a:" + r.path); });
    server.routePrefix("", "/a/b/", [](const HttpRequest &r) {
        return HttpResponse::text(201, r.method + " ab:" + r.query);
    });
    ASSERT_TRUE(server.listen(0));
    server.start();
    const auto get = [&](const std::string &method, const std::string &target) {
        return exchange(server.port(), method + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    };
    struct Case {
        std::string method, target, status, body;
    } cases[] = {
        {"GET", "/a/exact", "HTTP/1.1 200 OK", "exact"},
        {"GET", "/a/other%20name", "HTTP/1.1 200 OK", "a:/a/other name"},
        {"GET", "/a/b/c?x=1", "HTTP/1.1 201 Created", "GET ab:x=1"},
        {"DELETE", "/a/b/c", "HTTP/1.1 201 Created", "DELETE ab:"},
        {"POST", "/a/exact", "HTTP/1.1 405 Method Not Allowed", "Method Not Allowed\n"},
        {"GET", "/nowhere", "HTTP/1.1 404 Not Found", "Not Found\n"},
    };
    for (const auto &c : cases) {
        const std::string answer = get(c.method, c.target);
        EXPECT_EQ(statusLine(answer), c.status) << c.method << " " << c.target;
        EXPECT_EQ(body(answer), c.body) << c.method << " " << c.target;
    }
    EXPECT_EQ(server.requestLog().size(), std::size(cases));
    EXPECT_EQ(server.requestLog().front(), "GET /a/exact");
    EXPECT_EQ(statusLine(exchange(server.port(), "garbage\r\n\r\n")), "HTTP/1.1 400 Bad Request");
}

TEST(HttpServer, ReadsLengthAndChunkedBodies)
{
    HttpServer server;
    server.route("PUT", "/echo", [](const HttpRequest &r) {
        return HttpResponse::text(200, r.header("X-Tag") + "|" + r.body);
    });
    ASSERT_TRUE(server.listen(0));
    server.start();
    EXPECT_EQ(body(exchange(server.port(), "PUT /echo HTTP/1.1\r\nx-tag: t1\r\nContent-Length: 5\r\n\r\nhello")),
              "t1|hello");
    EXPECT_EQ(body(exchange(server.port(), "PUT /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n")),
              "|abcdefg");
}

TEST(HttpServer, FileRouteStaysInsideItsFolder)
{
    korvane::test::TestEnvironment env("empty");
    const std::string root = env.root() + "/web";
    std::filesystem::create_directories(root + "/pub");
    std::ofstream(root + "/pub/file.json") << "{}";
    std::ofstream(env.root() + "/secret") << "private";
    HttpServer server;
    server.routePrefix("GET", "/pub/", [&](const HttpRequest &r) { return serveFile(root, r.path); });
    ASSERT_TRUE(server.listen(0));
    server.start();
    const std::string ok = exchange(server.port(), "GET /pub/file.json HTTP/1.1\r\n\r\n");
    EXPECT_EQ(statusLine(ok), "HTTP/1.1 200 OK");
    EXPECT_NE(ok.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(body(ok), "{}");
    for (const char *target : {"/pub/../../secret", "/pub/%2e%2e/%2e%2e/secret", "/pub/missing"})
        EXPECT_EQ(statusLine(exchange(server.port(), std::string("GET ") + target + " HTTP/1.1\r\n\r\n")),
                  "HTTP/1.1 404 Not Found")
            << target;
}

TEST(HttpServer, StopEndsAWaitingConnection)
{
    HttpServer server;
    ASSERT_TRUE(server.listen(0));
    server.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::send(fd, "GET /", 5, MSG_NOSIGNAL);  // never finished
    server.stop();                         // returns although the client waits
    ::close(fd);
}

// A chunk size is hexadecimal digits within the body limit: a negative one,
// one that overflows or one beyond the limit ends the request with 400, and
// the connection never spins.
TEST(HttpServer, RefusesChunkSizesThatDoNotFit)
{
    HttpServer server;
    server.route("PUT", "/echo", [](const HttpRequest &r) { return HttpResponse::text(200, r.body); });
    ASSERT_TRUE(server.listen(0));
    server.start();
    const auto put = [&](const std::string &chunks) {
        return exchange(server.port(), "PUT /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks);
    };
    for (const char *size : {"-6", "ffffffffffffffec", "10000000000000003", "+3", " ", "", "3x", "0x3", "20000001"})
        EXPECT_EQ(statusLine(put(std::string(size) + "\r\nabc\r\n0\r\n\r\n")), "HTTP/1.1 400 Bad Request") << size;
    EXPECT_EQ(statusLine(put("3\r\nabcdef\r\n0\r\n\r\n")), "HTTP/1.1 400 Bad Request");  // longer than it says
    EXPECT_EQ(body(put("0003;name=value\r\nabc\r\n0\r\n\r\n")), "abc");
    for (const char *length : {"-6", "18446744073709551611", "5x", "536870913"})
        EXPECT_EQ(statusLine(exchange(server.port(), std::string("PUT /echo HTTP/1.1\r\nContent-Length: ") + length
                                                         + "\r\n\r\nhello")),
                  "HTTP/1.1 400 Bad Request")
            << length;
    server.stop();
}

// A bounded stop returns although a handler is still busy; the plain stop
// then waits for it.
TEST(HttpServer, BoundedStopLeavesABusyConnection)
{
    HttpServer server;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    server.route("GET", "/busy", [&](const HttpRequest &) {
        entered.set_value();
        released.wait();
        return HttpResponse::text(200, "late");
    });
    ASSERT_TRUE(server.listen(0));
    server.start();
    auto client = std::async(std::launch::async, [&] { return exchange(server.port(), "GET /busy HTTP/1.1\r\n\r\n"); });
    entered.get_future().wait();
    EXPECT_FALSE(server.stop(std::chrono::milliseconds(50)));
    release.set_value();
    server.stop();
    client.wait();
}

// korvane-sim serve ends on SIGTERM while a client sends a hostile chunk size
// and another never finishes its request.
TEST(SimServe, StopsOnSigtermWhateverItsConnectionsDo)
{
    korvane::test::TestEnvironment env("demo");
    korvane::test::BackgroundProcess serve(
        {korvane::test::builtProgram("korvane-sim"), "serve", env.simDir(), "--port", "0"});
    ASSERT_TRUE(serve.waitForOutput("Support broker"));
    std::string url;
    std::ifstream(env.simDir() + "/serve.url") >> url;
    const auto port = std::uint16_t(std::stoi(url.substr(url.rfind(':') + 1)));
    for (const char *size : {"-6", "ffffffffffffffec"})
        EXPECT_EQ(statusLine(::exchange(port, std::string("POST /api/tickets HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                                                + size + "\r\nabc\r\n0\r\n\r\n")),
                  "HTTP/1.1 400 Bad Request")
            << size;
    const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const std::string unfinished = "PUT /upload/x HTTP/1.1\r\nContent-Length: 100\r\n\r\nab";
    ::send(idle, unfinished.data(), unfinished.size(), MSG_NOSIGNAL);
    serve.signal(SIGTERM);
    EXPECT_EQ(serve.waitWithin(std::chrono::seconds(30)), std::optional<int>(0));
    ::close(idle);
}

namespace {

std::string readServeUrl(const std::string &simDir)
{
    std::string url;
    std::ifstream(simDir + "/serve.url") >> url;
    return url;
}

std::uint16_t portOf(const std::string &url)
{
    return std::uint16_t(std::stoi(url.substr(url.rfind(':') + 1)));
}

}  // namespace

// Without --port, serve takes its default port on every run; when another
// program holds it, a free one, and leaves that address in DIR/serve.url.
// A port given with --port is taken or refused.
TEST(SimServe, TakenDefaultPortFallsBackToAFreeOne)
{
    korvane::test::TestEnvironment env("demo");
    const std::string sim = korvane::test::builtProgram("korvane-sim");
    // Hold the default port (if another program already holds it, it is
    // taken all the same).
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    // As the server does: a connection of an earlier run still in TIME_WAIT
    // on that port must not keep the holder from listening there.
    const int one = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(47801);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::bind(holder, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        ASSERT_EQ(::listen(holder, 4), 0);
    else
        ASSERT_EQ(errno, EADDRINUSE);

    korvane::test::BackgroundProcess serve({sim, "serve", env.simDir()});
    ASSERT_TRUE(serve.waitForOutput("Support broker"));
    const std::string url = readServeUrl(env.simDir());
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    EXPECT_NE(portOf(url), 47801);
    // It serves there, and its manifest names its images at that address.
    const std::string manifest =
        ::exchange(portOf(url), "GET /content/zentrel2/korvanelto_firmware.json HTTP/1.1\r\n\r\n");
    EXPECT_EQ(statusLine(manifest), "HTTP/1.1 200 OK");
    EXPECT_NE(body(manifest).find(url + "/content/zentrel2/firmware/"), std::string::npos);

    const auto refused = korvane::test::runProcess({sim, "serve", env.simDir(), "--port", "47801"});
    EXPECT_EQ(refused.exitCode, 1);

    serve.signal(SIGTERM);
    EXPECT_EQ(serve.waitWithin(std::chrono::seconds(30)), std::optional<int>(0));
    EXPECT_FALSE(std::filesystem::exists(env.simDir() + "/serve.url"));
    ::close(holder);
}

// Two serves of one chassis: each serves the manifest made for its own
// address, and the one that stops first leaves the other's address file.
TEST(SimServe, TwoServesOfOneChassisKeepTheirOwnAddresses)
{
    korvane::test::TestEnvironment env("demo");
    const std::string sim = korvane::test::builtProgram("korvane-sim");
    korvane::test::BackgroundProcess first({sim, "serve", env.simDir(), "--port", "0"});
    ASSERT_TRUE(first.waitForOutput("Support broker"));
    const std::string firstUrl = readServeUrl(env.simDir());
    korvane::test::BackgroundProcess second({sim, "serve", env.simDir(), "--port", "0"});
    ASSERT_TRUE(second.waitForOutput("Support broker"));
    const std::string secondUrl = readServeUrl(env.simDir());
    ASSERT_NE(firstUrl, secondUrl);

    const std::string request = "GET /content/zentrel2/korvanelto_firmware.json HTTP/1.1\r\n\r\n";
    EXPECT_NE(body(::exchange(portOf(firstUrl), request)).find(firstUrl + "/content/"), std::string::npos);
    EXPECT_NE(body(::exchange(portOf(secondUrl), request)).find(secondUrl + "/content/"), std::string::npos);

    first.signal(SIGTERM);
    EXPECT_EQ(first.waitWithin(std::chrono::seconds(30)), std::optional<int>(0));
    EXPECT_EQ(readServeUrl(env.simDir()), secondUrl);
    second.signal(SIGTERM);
    EXPECT_EQ(second.waitWithin(std::chrono::seconds(30)), std::optional<int>(0));
    EXPECT_FALSE(std::filesystem::exists(env.simDir() + "/serve.url"));
}
