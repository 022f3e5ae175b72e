// The support broker and its storage, played by `korvane-sim serve` on
// 127.0.0.1 for the simulated chassis: the ownership check, the upload target,
// the presigned PUT, ticket creation and notes. Everything lands as files in
// the chassis folder: support/tickets.json and support/uploads/.
#pragma once

#include <string>

namespace korvane::sim {

class HttpServer;

// The broker's application key, 64 lowercase hexadecimal characters, kept
// in this file of the chassis folder (readable by its owner only).
inline constexpr const char *kSupportAppKeyFile = "support-app-key";

// Writes a new application key unless the chassis has one. False with a reason.
bool writeSupportAppKey(const std::string &chassisDir, std::string *error);
// The chassis's application key; empty when it has none.
std::string readSupportAppKey(const std::string &chassisDir);

// Adds the broker routes under /api/support/ and the storage under /storage/.
// Every broker request must carry the chassis's key; the storage accepts only
// the upload addresses the broker handed out.
void addSupportBrokerRoutes(HttpServer &server, const std::string &chassisDir);

}  // namespace korvane::sim
