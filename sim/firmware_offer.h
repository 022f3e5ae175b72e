// The maker's firmware offer as the simulated chassis plays it: an Ed25519
// key pair of the chassis (the private key never leaves the chassis folder),
// firmware images, and a manifest signed with that key, laid out below the
// chassis's web folder at the paths the application fetches them from.
#pragma once

#include <string>
#include <vector>

namespace korvane::sim {

class HttpServer;

// Files of the chassis folder.
inline constexpr const char *kSigningPublicKeyFile = "manifest_signing.pub";   // PEM
inline constexpr const char *kSigningPrivateKeyFile = "manifest_signing.key";  // raw, mode 0600
inline constexpr const char *kWebFolder = "web";
// Paths of the manifest, its signature and the images below the web folder
// (and on the server).
inline constexpr const char *kManifestPath = "/content/zentrel2/korvanelto_firmware.json";
inline constexpr const char *kSignaturePath = "/content/zentrel2/korvanelto_firmware.json.sig";
inline constexpr const char *kImagesPath = "/content/zentrel2/firmware/";

// The PEM text of an Ed25519 SubjectPublicKeyInfo for a raw 32-byte key.
std::string ed25519PublicKeyPem(const unsigned char publicKey[32]);

// Writes a fresh key pair into the chassis folder. False with a reason.
bool writeSigningKeys(const std::string &chassisDir, std::string *error);

// Writes the images, the manifest (image URLs below `baseUrl`) and its
// detached signature, made with the chassis's private key. The manifest
// offers newer firmware for the demo chassis's LTO-9 and LTO-8 drives and
// lists its LTO-7 drive as current. False with a reason (no key, unwritable).
bool writeFirmwareOffer(const std::string &chassisDir, const std::string &baseUrl, std::string *error);

// A firmware container of `totalBytes` (at least 250h + 16) with one "ramf"
// segment: a microcode image whose 16-byte header carries its length, the
// firmware revision `version` (4 characters) and its checksum, as the drives
// take it (microcode_image.h).
std::vector<unsigned char> firmwareContainer(const std::string &version, std::size_t totalBytes);

// Serves the web folder's files (manifest, signature, images) with GET.
void addFirmwareRoutes(HttpServer &server, const std::string &chassisDir);

}  // namespace korvane::sim
