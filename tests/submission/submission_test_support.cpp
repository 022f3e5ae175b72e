/*
 * Support code for the submission tests: a loopback HTTP server that logs every request and
 * answers through handlers keyed by "METHOD path", with a hold gate that handlers can block on
 * until the test releases them; environment settings that point the broker client at it; readers
 * that load a folder tree or a ZIP as name and content pairs; and shell scripts placed below a
 * tool root in place of system commands. The request log, handler map, hold flag and waiter count
 * all share one mutex.
 */
#include "submission_test_support.h"

#include <zip.h>

#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace korvane::test {

ScriptedServer::ScriptedServer()
{
    // The handler is copied under the lock but run after it is dropped, because a handler that
    // calls waitWhileHeld takes the same mutex and would otherwise deadlock.
    server_.routePrefix("", "/", [this](const sim::HttpRequest &r) {
        sim::HttpHandler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(r);
            // An exact "METHOD /path", else a "METHOD /prefix/" the path begins with.
            const std::string key = r.method + " " + r.path;
            // The first prefix key in map order wins, and an exact key then overrides it: with
            // "PUT /up/" and "PUT /up/a" registered, "PUT /up/a" takes the exact handler and "PUT
            // /up/b" takes the prefix one.
            for (const auto &[k, h] : handlers_)
                if (k == key || (k.ends_with('/') && key.starts_with(k) && !handler))
                    handler = h;
            if (auto it = handlers_.find(key); it != handlers_.end())
                handler = it->second;
        }
        // Requests with no matching handler still appear in the log.
        return handler ? handler(r) : sim::HttpResponse::text(404, "no such route");
    });
    std::string error;
    // A listen failure only marks the test failed, so start still runs.
    if (!server_.listen(0, &error))
        ADD_FAILURE() << error;
    server_.start();
}

ScriptedServer::~ScriptedServer()
{
    // Parked handlers are woken first so that they return before the server stops.
    release();
    server_.stop();
}

void ScriptedServer::on(const std::string &method, const std::string &path, sim::HttpHandler handler)
{
    std::lock_guard lock(mutex_);
    // Registering the same method and path again replaces the earlier handler.
    handlers_[method + " " + path] = std::move(handler);
}

void ScriptedServer::answer(const std::string &method, const std::string &path, int status, const std::string &body,
                            const std::string &contentType)
{
    // The status and strings are captured by value, so the handler outlives the caller's
    // arguments.
    on(method, path, [=](const sim::HttpRequest &) { return sim::HttpResponse::text(status, body, contentType); });
}

std::vector<sim::HttpRequest> ScriptedServer::requests() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy, safe to inspect while requests keep arriving.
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
    // The count lets a test learn through someoneWaiting that a request has reached the gate.
    ++waiting_;
    // The predicate returns at once if release already ran, and rides out spurious wakeups.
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

std::vector<std::pair<std::string, std::string>> readTree(const std::string &folder)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    // Any error ends the walk quietly, so a missing folder gives an empty result; paths keep the
    // folder prefix.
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

std::vector<std::pair<std::string, std::string>> readZip(const std::string &path)
{
    std::vector<std::pair<std::string, std::string>> out;
    int code = 0;
    // A ZIP that cannot be opened yields an empty list.
    zip_t *z = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!z)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, i, 0, &st);
        // Folder entries have size 0 and so get empty content.
        std::string data(st.size, '\0');
        if (zip_file_t *f = zip_fopen_index(z, i, 0)) {
            zip_fread(f, data.data(), st.size);
            zip_fclose(f);
        }
        out.emplace_back(zip_get_name(z, i, 0), data);
    }
    zip_close(z);
    return out;
}

// An executable shell script below the tool root, standing in for `fixedPath`.
void standIn(const std::string &toolRoot, const std::string &fixedPath, const std::string &body)
{
    const std::string path = toolRoot + fixedPath;
    fs::create_directories(fs::path(path).parent_path());
    // The tool root links the shared stand-in program in at many paths: drop
    // such a link first, so the script never overwrites the program itself.
    fs::remove(path);
    writeTempFile(fs::path(path).parent_path(), fs::path(path).filename(), "#!/bin/sh\n" + body);
    // Sets the script to owner read, write and execute only.
    fs::permissions(path, fs::perms::owner_all);
}

void standardStandIns(const std::string &toolRoot)
{
    // Echoes its arguments inside a plist so tests can check how it was called.
    standIn(toolRoot, "/usr/sbin/system_profiler", "echo '<?xml version=\"1.0\"?><plist>'\"$*\"'</plist>'\n");
    // Known keys print padded or blank values; any other key fails with status 255 and an error on
    // stderr.
    standIn(toolRoot, "/usr/sbin/sysctl",
            "case \"$1\" in\n"
            "  -a) echo 'net.core.rmem_max = 212992'; echo 'kernel.ostype = Linux' ;;\n"
            "  net.core.rmem_max) echo '  net.core.rmem_max = 212992  ' ;;\n"
            "  net.ipv4.tcp_sack) echo 'net.ipv4.tcp_sack = 1' ;;\n"
            "  net.ipv4.tcp_rmem) printf '   \\n' ;;\n"
            "  *) echo \"sysctl: cannot stat /proc/sys/$1: No such file or directory\" >&2; exit 255 ;;\n"
            "esac\n");
    standIn(toolRoot, "/sbin/ifconfig", "echo \"lo: flags=73<UP,LOOPBACK,RUNNING>  args: $*\"\n");
    standIn(toolRoot, "/usr/sbin/netstat", "echo 'Kernel IP routing table'; echo 'netstat: no support for AF INET6' >&2\n");
    // net-tools' route does not know the other system's "get": never run on Linux.
    standIn(toolRoot, "/sbin/route", "echo 'route: writing to routing socket: not in table' >&2; exit 1\n");
    standIn(toolRoot, "/usr/sbin/networksetup", "exit 0\n");
    // Sleeps far longer than any limit, so the caller must stop it.
    standIn(toolRoot, "/usr/sbin/scutil", "exec sleep 600\n");
    standIn(toolRoot, "/sbin/mount", "echo 'proc on /proc type proc (rw)'\n");
}

}  // namespace korvane::test
