#include "serve_command.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "firmware_offer.h"
#include "http_server.h"
#include "support_broker.h"

namespace fs = std::filesystem;

namespace korvane::sim {

namespace {
// How long a stop signal waits for the connections in progress.
constexpr std::chrono::milliseconds kServeStopGrace{500};

std::string defaultBaseUrl()
{
    return "http://127.0.0.1:" + std::to_string(kDefaultServePort);
}
}  // namespace

bool initWebServices(const std::string &chassisDir, std::string *error)
{
    return writeSigningKeys(chassisDir, error) && writeFirmwareOffer(chassisDir, defaultBaseUrl(), error)
           && writeSupportAppKey(chassisDir, error);
}

int serveChassis(const std::string &chassisDir, std::vector<std::string> args)
{
    long port = kDefaultServePort;
    bool portGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size()) {
            char *end = nullptr;
            port = std::strtol(args[i + 1].c_str(), &end, 10);
            if (*end || port < 0 || port > 65535) {
                std::fprintf(stderr, "korvane-sim: the port must be 0 to 65535\n");
                return 1;
            }
            portGiven = true;
            ++i;
        } else {
            std::fprintf(stderr, "korvane-sim: serve: unknown argument %s\n", args[i].c_str());
            return 2;
        }
    }
    // SIGINT and SIGTERM end the server; they are taken with sigwait below,
    // so every thread started from here on leaves them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    HttpServer server;
    std::string error;
    // Without --port the same address on every run, so what an application
    // cached from an earlier run still names this server; when another
    // program holds that port (an earlier serve still running), a free one.
    if (!server.listen(std::uint16_t(port), &error)) {
        const bool taken = !portGiven && errno == EADDRINUSE;
        if (!taken || !server.listen(0, &error)) {
            std::fprintf(stderr, "korvane-sim: %s\n", error.c_str());
            return 1;
        }
        std::fprintf(stderr, "korvane-sim: port %ld is taken; serving on port %u instead\n", port,
                     unsigned(server.port()));
    }
    // A chassis made before it had keys gets them now. The manifest names its
    // images by the address actually served.
    if (!fs::exists(fs::path(chassisDir) / kSigningPrivateKeyFile) && !writeSigningKeys(chassisDir, &error)) {
        std::fprintf(stderr, "korvane-sim: %s\n", error.c_str());
        return 1;
    }
    if (!writeFirmwareOffer(chassisDir, server.baseUrl(), &error)) {
        std::fprintf(stderr, "korvane-sim: %s\n", error.c_str());
        return 1;
    }
    if (!writeSupportAppKey(chassisDir, &error)) {
        std::fprintf(stderr, "korvane-sim: %s\n", error.c_str());
        return 1;
    }
    addFirmwareRoutes(server, chassisDir);
    // The manifest and its signature as written for this server's address,
    // held in memory: another serve of the same chassis started later
    // rewrites the files for its own address.
    const fs::path web = fs::path(chassisDir) / kWebFolder;
    for (const char *path : {kManifestPath, kSignaturePath}) {
        std::ifstream in(web / (path + 1), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string type = path == kManifestPath ? "application/json" : "application/octet-stream";
        server.route("GET", path, [bytes, type](const HttpRequest &) { return HttpResponse::text(200, bytes, type); });
    }
    addSupportBrokerRoutes(server, chassisDir);
    server.start();
    const fs::path urlFile = fs::path(chassisDir) / kServeUrlFile;
    std::ofstream(urlFile) << server.baseUrl() << "\n";
    std::printf("Serving %s at %s\n", chassisDir.c_str(), server.baseUrl().c_str());
    std::printf("Firmware manifest: %s%s\n", server.baseUrl().c_str(), kManifestPath);
    std::printf("Support broker: %s/api (key in %s/%s)\n", server.baseUrl().c_str(), chassisDir.c_str(),
                kSupportAppKeyFile);
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    // A stop signal ends the server promptly, whatever its connections do.
    const bool stopped = server.stop(kServeStopGrace);
    // The address file goes with this server, unless a serve started later
    // has written its own there meanwhile.
    std::string written;
    std::ifstream(urlFile) >> written;
    if (written == server.baseUrl()) {
        std::error_code ec;
        fs::remove(urlFile, ec);
    }
    if (!stopped) {
        std::fflush(stdout);
        std::_Exit(0);
    }
    return 0;
}

}  // namespace korvane::sim
