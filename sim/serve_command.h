// `korvane-sim serve DIR [--port N]`: plays the maker's web services for the
// simulated chassis on 127.0.0.1. The routes of each service are added in
// `serveChassis` (see http_server.h for how to add routes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::sim {

// The port `serve` takes when none is given.
inline constexpr std::uint16_t kDefaultServePort = 47801;
// The file in the chassis folder where a running `serve` leaves its base URL.
inline constexpr const char *kServeUrlFile = "serve.url";

// What `korvane-sim init` adds for the web services: the chassis's signing key
// pair and the firmware offer for the default address. False with a reason.
bool initWebServices(const std::string &chassisDir, std::string *error);

// Serves until SIGINT or SIGTERM; the exit status of korvane-sim.
int serveChassis(const std::string &chassisDir, std::vector<std::string> args);

}  // namespace korvane::sim
