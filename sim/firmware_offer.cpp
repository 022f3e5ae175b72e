/*
 * Builds and serves a simulated firmware download site for a chassis. writeSigningKeys creates an
 * Ed25519 key pair in the chassis folder. writeFirmwareOffer needs that private key, so it must
 * run afterwards. It writes one synthetic firmware container per catalogue model below the web
 * folder, then a JSON manifest listing each image's URL, SHA-256 and size, then a detached
 * signature over the exact manifest bytes. addFirmwareRoutes lets the HTTP server answer GET
 * requests under /content/ from those files, whose paths on disk mirror their URL paths.
 */
#include "firmware_offer.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "http_server.h"
#include "microcode_image.h"

namespace fs = std::filesystem;

namespace korvane::sim {

namespace {

using Bytes = std::vector<unsigned char>;

// DER header of an Ed25519 SubjectPublicKeyInfo (RFC 8410): the 32-byte key follows.
constexpr unsigned char kSpkiHeader[12] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                           0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

// The firmware container's layout: magic, version at 0Ch, "IBMTpDrv" at 20h,
// table of contents at 50h (200h long), segment data from 250h.
constexpr std::size_t kContainerDataBase = 0x250;

// One model of the offer. The demo chassis runs S9A1 (LTO-9 HH), Q3F5 (LTO-8
// FH) and H991 (LTO-7 HH).
struct OfferedModel {
    const char *displayName;
    int generation;
    const char *version;
    // Every product identifier the entry applies to; these become the manifest's product_ids
    // array.
    std::vector<const char *> productIds;
    const char *fileName;
    // Size of the whole container file; the microcode image gets this size less 250h.
    std::size_t imageBytes;
};

const std::vector<OfferedModel> &catalogue()
{
    static const std::vector<OfferedModel> models = {
        {"LTO-9 Half-Height SAS", 9, "S9B0", {"ULTRIUM-HH9"}, "LTO9_S9B0_sas_hh.fmrz", 5'400'000},
        {"LTO-9 Full-Height SAS", 9, "S9B0", {"ULTRIUM-TD9"}, "LTO9_S9B0_sas_fh.fmrz", 5'600'000},
        {"LTO-8 Full-Height SAS", 8, "Q3G0", {"ULTRIUM-TD8", "ULTRIUM-FH8"}, "LTO8_Q3G0_sas_fh.fmrz",
         4'300'000},
        {"LTO-7 Half-Height SAS", 7, "H991", {"ULTRIUM-HH7"}, "LTO7_H991_sas_hh.fmrz", 3'900'000},
    };
    return models;
}

// Writes a 32-bit big-endian value without growing `b`, so offset + 4 must lie within its size.
void putBE32(Bytes &b, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[offset + std::size_t(i)] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

bool writeFile(const fs::path &path, const void *data, std::size_t size, std::string *error)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // Writing to a sibling .tmp file and then renaming it means the target is never seen half
    // written. The rename replaces any earlier file of that name.
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char *>(data), std::streamsize(size));
        if (!out) {
            if (error)
                *error = "cannot write " + path.string();
            return false;
        }
    }
    fs::rename(temp, path, ec);
    if (ec && error)
        *error = "cannot write " + path.string() + ": " + ec.message();
    return !ec;
}

// Returns the 32-byte SHA-256 digest as 64 lowercase hex characters, high nibble first.
std::string sha256Hex(const Bytes &data)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, data.data(), data.size());
    static const char *hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : digest) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

}  // namespace

std::string ed25519PublicKeyPem(const unsigned char publicKey[32])
{
    // The buffer holds 12 header bytes plus the 32-byte key. 44 bytes encode to 60 base64
    // characters, one PEM line. The size from sodium_base64_ENCODED_LEN includes the terminating
    // NUL.
    unsigned char der[44];
    std::memcpy(der, kSpkiHeader, sizeof kSpkiHeader);
    std::memcpy(der + 12, publicKey, 32);
    char base64[sodium_base64_ENCODED_LEN(44, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, der, sizeof der, sodium_base64_VARIANT_ORIGINAL);
    return std::string("-----BEGIN PUBLIC KEY-----\n") + base64 + "\n-----END PUBLIC KEY-----\n";
}

bool writeSigningKeys(const std::string &chassisDir, std::string *error)
{
    if (sodium_init() < 0) {
        if (error)
            *error = "libsodium could not be initialised";
        return false;
    }
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    const fs::path dir(chassisDir);
    const fs::path privatePath = dir / kSigningPrivateKeyFile;
    // The private key is readable by its owner only, from its first byte on.
    const mode_t old = ::umask(077);
    const bool wrote = writeFile(privatePath, sk, sizeof sk, error);
    ::umask(old);
    // The secret key is wiped from the stack once it is written, whether or not writing succeeded.
    sodium_memzero(sk, sizeof sk);
    if (!wrote)
        return false;
    ::chmod(privatePath.c_str(), 0600);
    const std::string pem = ed25519PublicKeyPem(pk);
    return writeFile(dir / kSigningPublicKeyFile, pem.data(), pem.size(), error);
}

bool writeFirmwareOffer(const std::string &chassisDir, const std::string &baseUrl, std::string *error)
{
    if (sodium_init() < 0) {
        if (error)
            *error = "libsodium could not be initialised";
        return false;
    }
    const fs::path dir(chassisDir);
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    {
        // Reads the raw secret key exactly as writeSigningKeys stored it. A missing or short file
        // gives the error that points to init.
        std::ifstream in(dir / kSigningPrivateKeyFile, std::ios::binary);
        in.read(reinterpret_cast<char *>(sk), sizeof sk);
        if (in.gcount() != std::streamsize(sizeof sk)) {
            if (error)
                *error = "no signing key in " + chassisDir + " (create the chassis with korvane-sim init)";
            return false;
        }
    }
    const fs::path web = dir / kWebFolder;
    // ordered_json keeps keys in insertion order. So the manifest text, and the signature over it,
    // come out the same for the same catalogue.
    nlohmann::ordered_json drives = nlohmann::ordered_json::array();
    for (const auto &m : catalogue()) {
        const Bytes image = firmwareContainer(m.version, m.imageBytes);
        // substr(1) drops the leading slash of kImagesPath; joined to `web` as an absolute path,
        // it would replace `web` altogether. The same path, with its slash, forms the image URL.
        if (!writeFile(web / (std::string(kImagesPath).substr(1) + m.fileName), image.data(), image.size(),
                       error))
            return false;
        nlohmann::ordered_json entry;
        entry["display_name"] = m.displayName;
        entry["lto_generation"] = m.generation;
        entry["latest_version"] = m.version;
        entry["product_ids"] = m.productIds;
        // sha256 and size_bytes describe the very bytes just written, so a client can check a
        // download against them.
        entry["firmware"] = {{"url", baseUrl + kImagesPath + m.fileName},
                             {"sha256", sha256Hex(image)},
                             {"size_bytes", image.size()},
                             {"release_date", "2026-10-01"}};
        entry["release_notes_url"] = baseUrl + "/content/zentrel2/release-notes/" + m.version + ".html";
        drives.push_back(entry);
    }
    nlohmann::ordered_json manifest;
    manifest["manifest_version"] = "2026.10.1";
    manifest["drives"] = drives;
    const std::string text = manifest.dump(2) + "\n";
    // The signature covers the dumped text including its trailing newline, which are the exact
    // bytes written to the manifest file. It therefore verifies only against that file as stored.
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(text.data()),
                         text.size(), sk);
    sodium_memzero(sk, sizeof sk);
    return writeFile(web / (std::string(kManifestPath).substr(1)), text.data(), text.size(), error)
           && writeFile(web / (std::string(kSignaturePath).substr(1)), signature, sizeof signature, error);
}

// A container with one "ramf" segment: a microcode image whose 16-byte header
// carries its length, the firmware revision and its checksum, as the drives
// take it.
std::vector<unsigned char> firmwareContainer(const std::string &version, std::size_t totalBytes)
{
    // `totalBytes` must be at least 250h + 16. For example, 5,400,000 gives an image of 5,399,408
    // bytes.
    const std::size_t imageBytes = totalBytes - kContainerDataBase;
    Bytes b(totalBytes, 0);
    b[0] = 0x48;
    // Copies exactly four characters, so `version` must have at least four.
    std::memcpy(b.data() + 0x0C, version.data(), 4);
    std::memcpy(b.data() + 0x20, "IBMTpDrv", 8);
    // These four words hold the table of contents' offset (50h) and length (200h), the data base
    // (250h) and 32.
    putBE32(b, 0x38, 0x50);
    putBE32(b, 0x3C, 0x200);
    putBE32(b, 0x40, std::uint32_t(kContainerDataBase));
    putBE32(b, 0x44, 32);
    // The single table entry holds the segment name at 50h, the segment's offset from the data
    // base (0) at 58h and its length at 5Ch.
    std::memcpy(b.data() + 0x50, "ramf", 4);
    putBE32(b, 0x50 + 8, 0);
    putBE32(b, 0x50 + 12, std::uint32_t(imageBytes));
    unsigned char *image = b.data() + kContainerDataBase;
    // Fills the payload after the 16 header bytes with the low byte of i*13+7.
    for (std::size_t i = 16; i < imageBytes; ++i)
        image[i] = static_cast<unsigned char>(i * 13 + 7);
    // The header carries the image length at byte 0 and the revision at byte 8; its other bytes
    // stay zero until sealing.
    Bytes header(16, 0);
    putBE32(header, 0, std::uint32_t(imageBytes));
    std::memcpy(header.data() + 8, version.data(), 4);
    std::memcpy(image, header.data(), header.size());
    // Sealing comes last so it sees the finished header and payload.
    sealMicrocodeImage(image, imageBytes);
    return b;
}

void addFirmwareRoutes(HttpServer &server, const std::string &chassisDir)
{
    const std::string web = (fs::path(chassisDir) / kWebFolder).string();
    // The request path is looked up below the web folder, so /content/zentrel2/... resolves to the
    // files writeFirmwareOffer wrote. `web` is captured by value and so outlives this call.
    server.routePrefix("GET", "/content/", [web](const HttpRequest &r) { return serveFile(web, r.path); });
}

}  // namespace korvane::sim
