// The manifest's records, strict decoding, the version codes and the
// signature check with its choice of key.
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <sodium.h>

#include <cmath>
#include <cstring>

#include "device/text.h"
#include "firmware_manifest_service.h"
#include "platform/paths.h"

#ifndef KORVANE_MANIFEST_SIGNING_KEY
// The build-time Base64 text that builtInPublicKey returns when no test override is set.
#define KORVANE_MANIFEST_SIGNING_KEY ""
#endif

namespace {

// Ed25519 signatures are 64 bytes; verifySignature rejects any other length before it looks for a
// key.
constexpr int kSignatureBytes = 64;
// A 12-byte header followed by the key; its Base64 text is 60 characters, since 44 bytes fill 15
// groups of four characters, the last one padded.
constexpr int kSpkiBytes = 44;
constexpr int kSpkiHeaderBytes = 12;
// The file name that keyResourceCandidates looks for in each folder.
constexpr const char *kKeyResource = "manifest_signing.pub";
const QString kPemBegin = QStringLiteral("-----BEGIN PUBLIC KEY-----");
const QString kPemEnd = QStringLiteral("-----END PUBLIC KEY-----");

// The DER header of an Ed25519 SubjectPublicKeyInfo (RFC 8410): a sequence
// holding the algorithm 1.3.101.112 and a 33-byte bit string.
constexpr unsigned char kEd25519SpkiHeader[kSpkiHeaderBytes] = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                                                 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};

// The raw key of a 44-byte SubjectPublicKeyInfo; none for another algorithm
// (an X25519 key has the same length).
std::optional<Ed25519PublicKey> ed25519KeyFromSpki(const unsigned char *der)
{
    // der must hold at least 44 bytes; only the header bytes decide the algorithm, and the key is
    // copied from the bytes that follow them.
    if (std::memcmp(der, kEd25519SpkiHeader, kSpkiHeaderBytes) != 0)
        return std::nullopt;
    Ed25519PublicKey key;
    std::memcpy(key.data(), der + kSpkiHeaderBytes, key.size());
    return key;
}

// One override per process, kept in a function-local static; while it holds a value,
// builtInPublicKey returns it instead of the build-time key.
std::optional<QString> &builtInKeyOverride()
{
    static std::optional<QString> key;
    return key;
}

// Readers of one JSON field; nothing when the field is missing, null or of
// another type.
std::optional<QString> text(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// A JSON number becomes an integer only when it has no fraction and its size stays below 2^63
// (about 9.22e18), so toInteger cannot overflow: 3 is read, while 3.5 and 1e19 give nothing.
std::optional<std::int64_t> integer(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (d != std::floor(d) || std::abs(d) > 9.2e18)
        return std::nullopt;
    return v.toInteger();
}

// All four fields are required; one missing or wrongly typed field, such as size_bytes given as
// text, rejects the file record.
std::optional<FirmwareFile> decodeFile(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto url = text(o, "url");
    const auto sha = text(o, "sha256");
    const auto size = integer(o, "size_bytes");
    const auto date = text(o, "release_date");
    if (!url || !sha || !size || !date)
        return std::nullopt;
    return FirmwareFile{*url, *sha, *size, *date};
}

std::optional<FirmwareDriveEntry> decodeEntry(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto name = text(o, "display_name");
    const auto generation = integer(o, "lto_generation");
    const auto latest = text(o, "latest_version");
    const QJsonValue ids = o.value(QLatin1String("product_ids"));
    const auto file = decodeFile(o.value(QLatin1String("firmware")));
    if (!name || !generation || !latest || !ids.isArray() || !file)
        return std::nullopt;
    // Starts with no product IDs and no release notes address; both are filled in below.
    FirmwareDriveEntry entry{*name, *generation, *latest, {}, *file, std::nullopt};
    // Every product ID must be text: one number in the list rejects the whole entry.
    for (const QJsonValue &id : ids.toArray()) {
        if (!id.isString())
            return std::nullopt;
        entry.productIds << id.toString();
    }
    // The notes address is optional: a missing or null field leaves none, text is kept, and any
    // other type rejects the entry.
    const QJsonValue notes = o.value(QLatin1String("release_notes_url"));
    if (notes.isString())
        entry.releaseNotesUrl = notes.toString();
    else if (!notes.isNull() && !notes.isUndefined())
        return std::nullopt;
    return entry;
}

// Reads a whole text file; nothing when it cannot be read.
std::optional<QString> readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

// The key resource: on the simulated chassis its folder's public key, else
// the application's resource beside it or in ../share/korvane.
QStringList keyResourceCandidates()
{
    // A non-empty KORVANE_SIM_DIR makes its folder the only place looked in.
    const std::string sim = korvane::platform::envOr("KORVANE_SIM_DIR", "");
    if (!sim.empty())
        return {QFile::decodeName(sim.c_str()) + u'/' + QLatin1String(kKeyResource)};
    const QString exe = QFile::decodeName(korvane::platform::executableDir().c_str());
    return {exe + u'/' + QLatin1String(kKeyResource),
            exe + QStringLiteral("/../share/korvane/") + QLatin1String(kKeyResource)};
}

}  // namespace

// Strict: a parse error, a non-object top level, a missing version or drives array, or any single
// undecodable entry makes the whole manifest unreadable; unknown fields are ignored.
std::optional<FirmwareManifest> decodeFirmwareManifest(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const auto version = text(o, "manifest_version");
    const QJsonValue drives = o.value(QLatin1String("drives"));
    if (!version || !drives.isArray())
        return std::nullopt;
    FirmwareManifest manifest{*version, {}};
    for (const QJsonValue &d : drives.toArray()) {
        auto entry = decodeEntry(d);
        if (!entry)
            return std::nullopt;
        manifest.drives << *entry;
    }
    return manifest;
}

std::optional<std::array<int, 4>> parseFirmwareVersion(const QString &revision)
{
    // Only ASCII letters and digits: a character whose upper case is
    // another length ("ß" to "SS") or an ASCII letter ("ı" to "I") is no
    // digit of a version code.
    const QString s = trimBlanks(revision);
    // Exactly four characters after trimBlanks; each maps to 0–35 with letters read without regard
    // to case, so "A1b2" gives 10, 1, 11, 2.
    if (s.size() != 4)
        return std::nullopt;
    std::array<int, 4> digits{};
    for (int i = 0; i < 4; ++i) {
        const char16_t c = s.at(i).unicode();
        if (c >= u'0' && c <= u'9')
            digits[std::size_t(i)] = c - u'0';
        else if (c >= u'A' && c <= u'Z')
            digits[std::size_t(i)] = 10 + (c - u'A');
        else if (c >= u'a' && c <= u'z')
            digits[std::size_t(i)] = 10 + (c - u'a');
        else
            return std::nullopt;
    }
    return digits;
}

// Two readable codes compare by value, so "a1b2" equals " A1B2"; two unreadable ones compare as
// trimmed upper-case text; a readable and an unreadable code are never the same.
bool isSameFirmwareVersion(const QString &revision, const QString &other)
{
    const auto a = parseFirmwareVersion(revision);
    const auto b = parseFirmwareVersion(other);
    if (a && b)
        return *a == *b;
    return !a && !b && trimBlanks(revision).toUpper() == trimBlanks(other).toUpper();
}

// An unreadable code is never older. "0A12" against "0B01" first differs in the second place,
// where 10 < 11, so it is older.
bool isFirmwareVersionOlderThan(const QString &revision, const QString &other)
{
    const auto a = parseFirmwareVersion(revision);
    const auto b = parseFirmwareVersion(other);
    if (!a || !b)
        return false;
    return *a < *b;  // position by position, the first difference decides
}

// Each byte becomes two lower-case hex digits, zero padded, so 0x0F gives "0f"; joined, a SHA-256
// digest gives 64 characters.
QStringList digestHexStrings(const QByteArray &digest)
{
    QStringList parts;
    for (const char byte : digest)
        parts << QStringLiteral("%1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
    return parts;
}

bool isAllowedFirmwareURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

QString FirmwareManifestService::builtInPublicKey()
{
    // The test override, when set, wins over the build-time text.
    if (builtInKeyOverride())
        return *builtInKeyOverride();
    return QStringLiteral(KORVANE_MANIFEST_SIGNING_KEY);
}

void FirmwareManifestService::setBuiltInPublicKeyForTesting(std::optional<QString> base64)
{
    builtInKeyOverride() = std::move(base64);
}

std::optional<Ed25519PublicKey> FirmwareManifestService::publicKeyFromPEM(const QString &pem)
{
    // Markers and line breaks are removed wherever they stand, then blanks are trimmed at both
    // ends.
    QString body = pem;
    body.remove(kPemBegin);
    body.remove(kPemEnd);
    body.remove(u'\n');
    body.remove(u'\r');  // a file with CRLF line ends reads the same
    body = trimBlanks(body);
    // Strict Base64: padding required, no white space or other characters.
    const QByteArray base64 = body.toLatin1();
    // Any non-ASCII character makes the Latin-1 and UTF-8 bytes differ, so it rejects the key.
    if (base64 != body.toUtf8())
        return std::nullopt;
    // Three bytes of room beyond 44: a body decoding past the buffer makes the decode fail, a
    // shorter or slightly longer one fails the length check, and the end pointer must reach the
    // last character so nothing may trail.
    unsigned char der[kSpkiBytes + 3];
    std::size_t length = 0;
    const char *end = nullptr;
    if (sodium_base642bin(der, sizeof der, base64.constData(), std::size_t(base64.size()), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != base64.constData() + base64.size() || length != kSpkiBytes)
        return std::nullopt;
    return ed25519KeyFromSpki(der);
}

std::optional<Ed25519PublicKey> FirmwareManifestService::signingPublicKey()
{
    // The first candidate that exists decides: if it cannot be read or holds no Ed25519 key, later
    // candidates are skipped and the built-in key is used.
    for (const QString &path : keyResourceCandidates()) {
        if (!QFile::exists(path))
            continue;
        if (const auto pem = readText(path))
            if (auto key = publicKeyFromPEM(*pem))
                return key;
        break;  // the first resource found is the resource; unusable: built-in key
    }
    const QByteArray builtIn = builtInPublicKey().toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(builtIn, QByteArray::AbortOnBase64DecodingErrors);
    // The built-in key must be exactly 60 Latin-1 characters of valid Base64 decoding to 44 bytes
    // with the Ed25519 header; otherwise there is no key and every signature check fails.
    if (builtIn.size() != 60 || !decoded || decoded.decoded.size() != kSpkiBytes)
        return std::nullopt;
    return ed25519KeyFromSpki(reinterpret_cast<const unsigned char *>(decoded.decoded.constData()));
}

bool FirmwareManifestService::verifySignature(const QByteArray &signature, const QByteArray &manifest)
{
    if (signature.size() != kSignatureBytes)
        return false;
    // The key is looked up again on every call, so a changed key file applies to the next check.
    const auto key = signingPublicKey();
    if (!key || sodium_init() < 0)
        return false;
    // A detached check over the whole manifest bytes; true only when the check returns zero.
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(manifest.constData()),
                                       std::size_t(manifest.size()), key->data())
           == 0;
}
