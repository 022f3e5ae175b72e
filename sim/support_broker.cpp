/*
 * Simulates a support service on the chassis's HTTP server, gated by an application key kept in a
 * file in the chassis folder. A client posts a filename to upload/init, then PUTs the bundle to
 * the uploadURL it gets back; the bundle is stored under support/uploads and that object name
 * stops being accepted. Tickets, each with its notes, live in support/tickets.json; a client can
 * open one, add a note to one, or check a requester's email against one. Every route shares one
 * Broker, whose mutex serialises the upload set and each read-modify-write of tickets.json. The
 * key is read once, when the routes are added, so it must exist by then or every keyed request is
 * refused.
 */
#include "support_broker.h"

#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "http_server.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace korvane::sim {

namespace {

// Returns `bytes` random bytes as lower-case hex, so randomHex(8) gives 16 characters.
std::string randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    // sodium_bin2hex writes a terminating NUL, hence the extra byte, which pop_back then removes.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char *>(raw.data()), raw.size());
    hex.pop_back();
    return hex;
}

// A name from the client, as one safe path component.
std::string safeName(const std::string &name)
{
    // Every character other than a letter, digit, '.', '-' or '_' becomes '_', so "../a b.zip"
    // becomes ".._a_b.zip".
    std::string out;
    for (char c : name)
        out.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_');
    // An empty result, or one made only of dots such as "..", is replaced by "bundle.zip".
    if (out.empty() || out.find_first_not_of('.') == std::string::npos)
        out = "bundle.zip";
    return out;
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// State shared by all broker routes through one shared_ptr, which each route lambda keeps alive.
struct Broker {
    std::string dir;
    std::string key;
    std::mutex mutex;  // tickets.json and the handed-out uploads
    // Each entry is taken out by the first PUT to it, so an upload URL works once.
    std::set<std::string> uploads;  // "token/name" the storage accepts

    fs::path supportDir() const { return fs::path(dir) / "support"; }
    json loadTickets() const
    {
        std::ifstream in(supportDir() / "tickets.json");
        // With exceptions off, a missing or unparsable file parses to a non-object, which falls
        // back to a fresh store whose first ticket is 1001.
        json j = json::parse(in, nullptr, false);
        return j.is_object() ? j : json{{"nextID", 1001}, {"tickets", json::object()}};
    }
    void saveTickets(const json &j) const
    {
        fs::create_directories(supportDir());
        // The file is written beside the target and renamed over it, so tickets.json is replaced
        // whole rather than rewritten in place.
        const fs::path tmp = supportDir() / "tickets.json.tmp";
        std::ofstream(tmp) << j.dump(2) << "\n";
        fs::rename(tmp, supportDir() / "tickets.json");
    }
    bool authorised(const HttpRequest &r) const
    {
        const std::string given = r.header("X-Korvane-App-Key");
        // The length check comes first because sodium_memcmp compares key.size() bytes of both
        // strings. When no key was read, every request is refused.
        return !key.empty() && given.size() == key.size() && sodium_memcmp(given.data(), key.data(), key.size()) == 0;
    }
};

HttpResponse jsonAnswer(int status, const json &j) { return HttpResponse::json(status, j.dump()); }

}  // namespace

bool writeSupportAppKey(const std::string &chassisDir, std::string *error)
{
    const fs::path file = fs::path(chassisDir) / kSupportAppKeyFile;
    // An existing key file is kept, so repeated calls never change the key.
    if (fs::exists(file))
        return true;
    if (sodium_init() < 0) {
        *error = "libsodium could not be initialised";
        return false;
    }
    // 32 random bytes give a 64-character key.
    const std::string key = randomHex(32);
    {
        std::ofstream out(file);
        out << key << "\n";
        if (!out) {
            *error = "cannot write " + file.string();
            return false;
        }
    }
    ::chmod(file.c_str(), 0600);
    return true;
}

std::string readSupportAppKey(const std::string &chassisDir)
{
    // Takes the first whitespace-delimited word; a missing file gives an empty key.
    std::ifstream in(fs::path(chassisDir) / kSupportAppKeyFile);
    std::string key;
    in >> key;
    return key;
}

void addSupportBrokerRoutes(HttpServer &server, const std::string &chassisDir)
{
    // Without libsodium no route is added at all.
    if (sodium_init() < 0)
        return;
    auto broker = std::make_shared<Broker>();
    broker->dir = chassisDir;
    broker->key = readSupportAppKey(chassisDir);
    const auto refused = [] { return HttpResponse::text(401, "invalid application key"); };
    const auto body = [](const HttpRequest &r) { return json::parse(r.body, nullptr, false); };
    const std::string base = server.baseUrl();

    server.route("POST", "/api/support/upload/init", [=](const HttpRequest &r) {
        if (!broker->authorised(r))
            return refused();
        const json j = body(r);
        if (!j.is_object() || !j.value("filename", json()).is_string())
            return HttpResponse::text(400, "filename missing");
        // The object name is 16 random hex characters, a slash and the cleaned filename.
        const std::string object = randomHex(8) + "/" + safeName(j["filename"].get<std::string>());
        {
            std::lock_guard lock(broker->mutex);
            broker->uploads.insert(object);
        }
        return jsonAnswer(200, {{"uploadURL", base + "/storage/" + object + "?signature=" + randomHex(8)},
                                {"objectURL", base + "/storage-objects/" + object}});
    });

    // Takes no application key; only an object name handed out by upload/init is accepted.
    server.routePrefix("PUT", "/storage/", [=](const HttpRequest &r) {
        const std::string object = r.path.substr(std::string("/storage/").size());
        {
            std::lock_guard lock(broker->mutex);
            if (!broker->uploads.count(object))
                return HttpResponse::text(403, "<Error><Code>AccessDenied</Code></Error>", "application/xml");
            broker->uploads.erase(object);
        }
        const fs::path uploads = broker->supportDir() / "uploads";
        fs::create_directories(uploads);
        // The slash becomes '_', so the object "<token>/report.zip" is stored as
        // "<token>_report.zip".
        const std::string name = object.substr(0, object.find('/')) + "_" + object.substr(object.find('/') + 1);
        std::ofstream(uploads / name, std::ios::binary) << r.body;
        return HttpResponse::text(200, "");
    });

    server.route("POST", "/api/support/ticket", [=](const HttpRequest &r) {
        if (!broker->authorised(r))
            return refused();
        const json j = body(r);
        if (!j.is_object())
            return HttpResponse::text(400, "not JSON");
        // The lock spans the load and the save, so two concurrent requests cannot both take the
        // same nextID.
        std::lock_guard lock(broker->mutex);
        json all = broker->loadTickets();
        const json note = {{"description", j.value("description", "")},
                           {"attachmentURL", j.value("attachmentURL", "")},
                           {"bundleSHA256", j.value("bundleSHA256", "")},
                           {"isPublic", j.value("isPublic", false)}};
        std::string id;
        // Any mode other than "new", including none, adds the note to an existing ticket.
        if (j.value("mode", "") == "new") {
            id = std::to_string(all["nextID"].get<long>());
            all["nextID"] = all["nextID"].get<long>() + 1;
            all["tickets"][id] = {{"email", j.value("email", "")}, {"subject", j.value("subject", "")},
                                  {"notes", json::array({note})}};
        } else {
            // Numbers typed with a sign or leading zeros name the same ticket.
            char *end = nullptr;
            const long n = std::strtol(j.value("ticketID", "").c_str(), &end, 10);
            id = std::to_string(n);
            if (!all["tickets"].contains(id))
                return HttpResponse::text(404, "ticket " + j.value("ticketID", "") + " not found");
            all["tickets"][id]["notes"].push_back(note);
        }
        broker->saveTickets(all);
        return jsonAnswer(200, {{"ticketID", id}, {"ticketURL", base + "/support/tickets/" + id}});
    });

    server.route("POST", "/api/support/ticket/verify", [=](const HttpRequest &r) {
        if (!broker->authorised(r))
            return refused();
        const json j = body(r);
        if (!j.is_object())
            return HttpResponse::text(400, "not JSON");
        std::lock_guard lock(broker->mutex);
        const json all = broker->loadTickets();
        char *end = nullptr;
        const std::string id = std::to_string(std::strtol(j.value("ticketID", "").c_str(), &end, 10));
        if (!all["tickets"].contains(id))
            return HttpResponse::text(404, "no such ticket");
        const json &ticket = all["tickets"][id];
        if (ticket.value("email", "").empty())
            return jsonAnswer(200, {{"verified", false}, {"reason", "no_requester_email"}});
        // The comparison ignores letter case.
        if (lower(ticket.value("email", "")) != lower(j.value("email", "")))
            return jsonAnswer(200, {{"verified", false}, {"reason", "email_mismatch"}});
        return jsonAnswer(200, {{"verified", true}, {"ticketSubject", ticket.value("subject", "")}});
    });
}

}  // namespace korvane::sim
