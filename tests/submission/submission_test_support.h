// Helpers of the submission tests: a scripted broker and storage on
// 127.0.0.1, the broker settings pointing at it, and small waits.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/timing.h"
#include "sim/http_server.h"
#include "support/qt_test_support.h"

namespace korvane::test {

// The application key the tests give the broker client.
inline const char *kTestAppKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// A loopback HTTP server whose answers the test scripts by "METHOD path";
// every request is kept whole.
class ScriptedServer {
public:
    ScriptedServer();
    ~ScriptedServer();

    void on(const std::string &method, const std::string &path, sim::HttpHandler handler);
    void answer(const std::string &method, const std::string &path, int status, const std::string &body,
                const std::string &contentType = "application/json");
    std::string baseUrl() const { return server_.baseUrl(); }
    std::vector<sim::HttpRequest> requests() const;

    // Handlers may wait here until the test releases them.
    void holdRequests();
    void waitWhileHeld();
    void release();
    bool someoneWaiting() const;

private:
    sim::HttpServer server_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    int waiting_ = 0;
    std::vector<sim::HttpRequest> requests_;
    std::map<std::string, sim::HttpHandler> handlers_;
};

// Points the broker client at `baseUrl` + "/api" with the test key.
void useBroker(const std::string &baseUrl, const char *key = kTestAppKey);

// Every file below `folder`, read whole: path and content.
std::vector<std::pair<std::string, std::string>> readTree(const std::string &folder);

// Every entry of a ZIP in its order: name and content (folders: empty).
std::vector<std::pair<std::string, std::string>> readZip(const std::string &path);

// An executable shell script below the tool root, standing in for `fixedPath`.
void standIn(const std::string &toolRoot, const std::string &fixedPath, const std::string &body);
// Stand-ins for every network command and the system report; route fails
// and scutil hangs until it is stopped.
void standardStandIns(const std::string &toolRoot);

// Shortens the limits of the bundle's collection for the life of the object.
struct ShortLimits {
    Timing saved = timing();
    ShortLimits()
    {
        timing().networkCommandLimit = std::chrono::milliseconds(10000);
        timing().systemReportLimit = std::chrono::milliseconds(10000);
    }
    ~ShortLimits() { timing() = saved; }
};

}  // namespace korvane::test
