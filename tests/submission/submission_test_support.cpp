#include "submission_test_support.h"

#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace korvane::test {

ScriptedServer::ScriptedServer()
{
    server_.routePrefix("", "/", [this](const sim::HttpRequest &r) {
        sim::HttpHandler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(r);
            auto it = handlers_.find(r.method + " " + r.path);
            if (it != handlers_.end())
                handler = it->second;
        }
        return handler ? handler(r) : sim::HttpResponse::text(404, "no such route");
    });
    std::string error;
    if (!server_.listen(0, &error))
        ADD_FAILURE() << error;
    server_.start();
}

ScriptedServer::~ScriptedServer()
{
    release();
    server_.stop();
}

void ScriptedServer::on(const std::string &method, const std::string &path, sim::HttpHandler handler)
{
    std::lock_guard lock(mutex_);
    handlers_[method + " " + path] = std::move(handler);
}

void ScriptedServer::answer(const std::string &method, const std::string &path, int status, const std::string &body,
                            const std::string &contentType)
{
    on(method, path, [=](const sim::HttpRequest &) { return sim::HttpResponse::text(status, body, contentType); });
}

std::vector<sim::HttpRequest> ScriptedServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedServer::holdRequests()
{
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void ScriptedServer::waitWhileHeld()
{
    std::unique_lock lock(mutex_);
    ++waiting_;
    released_.wait(lock, [this] { return !holding_; });
    --waiting_;
}

void ScriptedServer::release()
{
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }
    released_.notify_all();
}

bool ScriptedServer::someoneWaiting() const
{
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
}

void useBroker(const std::string &baseUrl, const char *key)
{
    ::setenv("KORVANE_SUPPORT_BROKER_URL", (baseUrl + "/api").c_str(), 1);
    ::setenv("KORVANE_SUPPORT_APP_KEY", key, 1);
}

bool waitUntil(const std::function<bool()> &condition, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> readTree(const std::string &folder)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        out.emplace_back(it->path().string(), s.str());
    }
    return out;
}

}  // namespace korvane::test
