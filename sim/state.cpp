/*
 * Saves and loads the simulated drive state as JSON files under a chassis folder: one file per
 * unit in units/, plus chassis.json for chassis-wide settings. Loading goes through typed readers
 * that reject values of the wrong kind or range with a message naming the field's path, and
 * implausibleState then checks the whole state. Writing goes through to_json, driven by X-macro
 * field lists that the readers share, so each saved field reads back. Parsed files are kept in a
 * per-process FileCache keyed by path, which trusts a stat stamp once it is settled and otherwise
 * compares file text. Writers replace files through a temporary file and a rename, update
 * serialises read-modify-write with a flock, and listing keeps units.listing so later runs skip
 * unchanged units.
 */
#include "state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "cartridge_model.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace korvane::sim {

// Each byte becomes two uppercase digits, high nibble first, so {0x0A, 0xFF} gives "0AFF"; a
// prefix compared against this text must be uppercase to match.
std::string hexString(const Bytes &b)
{
    static const char *digits = "0123456789ABCDEF";
    std::string s;
    for (auto c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

// Reads digit pairs in either case and skips every other character, so "0a ff" gives {0x0A, 0xFF};
// an unpaired last digit is dropped. hexField checks its text first, so state files reach here
// only with an even count of digits.
Bytes hexBytes(const std::string &text)
{
    Bytes out;
    // hi holds the first digit of a pair until the second arrives; -1 means no pair is open.
    int hi = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (hi < 0) hi = v;
        else { out.push_back(std::uint8_t(hi * 16 + v)); hi = -1; }
    }
    return out;
}

namespace {

// A value in a state file that does not fit its field.
struct StateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Builds messages such as temperatureC "hot" is not a number. The value is dumped with invalid
// UTF-8 replaced, so the dump itself cannot throw, and values longer than 40 characters are cut to
// 37 plus "...".
[[noreturn]] void reject(const std::string &path, const json &j, const std::string &what)
{
    std::string shown = j.dump(-1, ' ', false, json::error_handler_t::replace);
    if (shown.size() > 40)
        shown = shown.substr(0, 37) + "...";
    throw StateError(path + " " + shown + " is not " + what);
}

// The range of T as message text; for std::uint8_t it reads "an integer of 0 to 255".
template <typename T>
std::string integerRange()
{
    return "an integer of " + std::to_string(std::numeric_limits<T>::min()) + " to "
           + std::to_string(std::numeric_limits<T>::max());
}

void read(const json &j, const std::string &path, bool &out)
{
    if (!j.is_boolean())
        reject(path, j, "true or false");
    out = j.get<bool>();
}

void read(const json &j, const std::string &path, std::string &out)
{
    if (!j.is_string())
        reject(path, j, "a text");
    out = j.get<std::string>();
}

void read(const json &j, const std::string &path, double &out)
{
    if (!j.is_number() || !std::isfinite(j.get<double>()))
        reject(path, j, "a number");
    out = j.get<double>();
}

// The unsigned case is tested first because the library also reports unsigned values as integers;
// each branch compares in a 64-bit type wide enough for both sides. For std::int8_t, 200 fails the
// first test and -129 the second, and a float such as 1.5 matches neither kind and is rejected.
template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void read(const json &j, const std::string &path, T &out)
{
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<T>::max()))
            reject(path, j, integerRange<T>());
        out = T(v);
    } else if (j.is_number_integer()) {
        const auto v = j.get<std::int64_t>();
        // The v > 0 guard keeps a negative v from converting to a huge unsigned value; once the
        // minimum test passes, only non-negative values need the maximum test.
        if (v < std::int64_t(std::numeric_limits<T>::min())
            || (v > 0 && std::uint64_t(v) > std::uint64_t(std::numeric_limits<T>::max())))
            reject(path, j, integerRange<T>());
        out = T(v);
    } else {
        reject(path, j, integerRange<T>());
    }
}

// Expects an array of exactly two elements, which report as path[0] and path[1].
template <typename A, typename B>
void read(const json &j, const std::string &path, std::pair<A, B> &out)
{
    if (!j.is_array() || j.size() != 2)
        reject(path, j, "a pair");
    read(j[0], path + "[0]", out.first);
    read(j[1], path + "[1]", out.second);
}

// Clears out first, so on success it holds only the file's items; each item is read into a fresh
// default value under a path carrying its index, such as tapeAlerts[2].
template <typename T>
void read(const json &j, const std::string &path, std::vector<T> &out)
{
    if (!j.is_array())
        reject(path, j, "a list");
    out.clear();
    for (std::size_t i = 0; i < j.size(); ++i) {
        T v{};
        read(j[i], path + "[" + std::to_string(i) + "]", v);
        out.push_back(std::move(v));
    }
}

// Read as a list first, so duplicates in the file collapse and their order does not matter.
template <typename T>
void read(const json &j, const std::string &path, std::set<T> &out)
{
    std::vector<T> items;
    read(j, path, items);
    out = std::set<T>(items.begin(), items.end());
}

// Each key extends the path with a dot. Entries are created by out[key] and read in place; a
// rejected value throws, and the callers then drop the whole partly read result.
template <typename T>
void read(const json &j, const std::string &path, std::map<std::string, T> &out)
{
    if (!j.is_object())
        reject(path, j, "an object");
    out.clear();
    for (auto it = j.begin(); it != j.end(); ++it)
        read(it.value(), path + "." + it.key(), out[it.key()]);
}

// Declared ahead because unqualified calls inside templates are looked up where the template is
// defined, and argument-dependent lookup does not search the unnamed namespace; without these, the
// optional reader could not reach the attribute, cartridge and faults readers defined below.
template <typename T>
void read(const json &j, const std::string &path, std::optional<T> &out);

void read(const json &j, const std::string &path, MamAttribute &a);
void read(const json &j, const std::string &path, Cartridge &c);
void read(const json &j, const std::string &path, Faults &f);

// JSON null empties the optional; any other value must satisfy T's reader, so a value of the wrong
// kind is rejected, not read as empty.
template <typename T>
void read(const json &j, const std::string &path, std::optional<T> &out)
{
    if (j.is_null()) {
        out.reset();
        return;
    }
    T v{};
    read(j, path, v);
    out = std::move(v);
}

// A field of an object: absent leaves the default (older state files).
template <typename T>
void field(const json &j, const std::string &prefix, const char *key, T &out)
{
    // A present key whose value has the wrong kind, including null for a field that is not
    // optional, is rejected; prefix plus key gives the message path, such as cartridge.barcode.
    auto it = j.find(key);
    if (it != j.end())
        read(*it, prefix + key, out);
}

// An absent key gives empty text and so no bytes. Present text must hold only hex digits and have
// an even length: "ABC" is rejected for its odd length before hexBytes could drop its last digit.
Bytes hexField(const json &j, const std::string &prefix, const char *key)
{
    std::string text;
    field(j, prefix, key, text);
    if (text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos || text.size() % 2)
        reject(prefix + key, json(text), "hexadecimal bytes");
    return hexBytes(text);
}

// format and readOnly keep their defaults when absent, while value is always replaced, with no
// bytes when absent.
void read(const json &j, const std::string &path, MamAttribute &a)
{
    if (!j.is_object())
        reject(path, j, "an attribute");
    field(j, path + ".", "format", a.format);
    field(j, path + ".", "readOnly", a.readOnly);
    a.value = hexField(j, path + ".", "value");
}

}  // namespace
}  // namespace korvane::sim

namespace nlohmann {
// Writes an empty optional as JSON null, which the optional reader turns back into an empty one;
// reading goes through the read overloads, not through this serializer.
template <typename T>
struct adl_serializer<std::optional<T>> {
    static void to_json(json &j, const std::optional<T> &o)
    {
        if (o)
            j = *o;
        else
            j = nullptr;
    }
};
}  // namespace nlohmann

namespace korvane::sim {

// Passes well-formed UTF-8 through and writes each other byte as \x with two uppercase digits, so
// 0xFF becomes \xFF; the result can be dumped as JSON without replacement.
std::string storableText(const std::string &bytes)
{
    std::string out;
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        const unsigned char c = byte(i);
        // The lead byte gives the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4. A lone
        // continuation byte 10xxxxxx, or 0xF8 and above, gives 0 and is escaped.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x06 ? 2 : (c >> 4) == 0x0E ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // C0 and C1 can only start overlong two-byte forms and leads above F4 only values past
        // U+10FFFF; a sequence cut off by the end of the text is also invalid.
        bool valid = length > 0 && i + length <= bytes.size() && !(c == 0xC0 || c == 0xC1 || c > 0xF4);
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (byte(i + k) & 0xC0) == 0x80;
        if (valid && length == 3) {
            // Rejects overlong three-byte forms and UTF-16 surrogates: E0 A0 80 gives 0x800 and
            // passes, while E0 80 80 gives 0 and ED A0 80 gives 0xD800, and both are escaped.
            const unsigned cp = ((c & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
            valid = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
        } else if (valid && length == 4) {
            // Only the top bits are decoded, since both limits, 0x10000 and 0x110000, are
            // multiples of 0x1000 and the lower twelve bits cannot change the comparison. F0 9F
            // gives 0x1F000 and passes; F0 8F gives 0xF000 (overlong) and F4 90 gives 0x110000,
            // and both are escaped.
            const unsigned cp = ((c & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12);
            valid = cp >= 0x10000 && cp <= 0x10FFFF;
        }
        if (valid) {
            out.append(bytes, i, length);
            i += length;
        } else {
            // Escapes one byte and resumes at the next, so a bad lead byte does not swallow the
            // valid text after it.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
            ++i;
        }
    }
    return out;
}

// value is stored as uppercase hex text, and the reader accepts either case.
void to_json(json &j, const MamAttribute &a)
{
    j = json{{"format", a.format}, {"readOnly", a.readOnly}, {"value", hexString(a.value)}};
}

// One list of cartridge field names drives both to_json and the reader, so a field added here is
// saved and read back under the same key.
#define KZ_FIELDS_CARTRIDGE(X) X(barcode) X(manufacturer) X(cartridgeSerial) X(loadCount) \
    X(mediaGeneration) X(worm) X(writeProtected) X(newMedia) X(writableMiB) X(writtenBytes) X(blockPosition) \
    X(filemarks) X(positionBytes) X(positionFilemarks) X(recordedBlocks) X(partitions) X(mediaOptimisation) \
    X(ltfsFormatted) X(ltfsVolumeName) X(ltfsVolumeUuid) X(ltfsConsistency) X(ltfsGeneration)

void to_json(json &j, const Cartridge &c)
{
    // nativeCapacityBytes is written below but is not in the field list, so the reader never looks
    // it up.
    j = json::object();
#define X(f) j[#f] = c.f;
    KZ_FIELDS_CARTRIDGE(X)
#undef X
    // Shown for the reader of the file; it follows from the generation.
    j["nativeCapacityBytes"] = cartridgeModel(c.mediaGeneration).nativeBytes;
    // Keys are four uppercase hex digits, identifier 1 becoming "0001", so the object's sorted
    // keys list attributes in identifier order.
    json mam = json::object();
    for (const auto &[id, a] : c.mam) {
        char key[8];
        std::snprintf(key, sizeof key, "%04X", id);
        mam[key] = a;
    }
    j["mam"] = mam;
}

namespace {

// Reads the listed fields, then the mam object. Keys of one to four hex digits in either case are
// accepted, so "1", "01" and "0001" all name identifier 1 and fill the same entry. Any other key
// throws, with the key escaped through storableText because it may hold any bytes.
void read(const json &j, const std::string &path, Cartridge &c)
{
    if (!j.is_object())
        reject(path, j, "a cartridge");
    const std::string prefix = path + ".";
#define X(f) field(j, prefix, #f, c.f);
    KZ_FIELDS_CARTRIDGE(X)
#undef X
    if (auto it = j.find("mam"); it != j.end()) {
        if (!it->is_object())
            reject(prefix + "mam", *it, "an object");
        for (auto m = it->begin(); m != it->end(); ++m) {
            const std::string &key = m.key();
            if (key.empty() || key.size() > 4 || key.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                throw StateError(prefix + "mam key \"" + storableText(key)
                                 + "\" is not an attribute identifier of 16 bits (0000 to FFFF)");
            // The key was checked above, so stoul cannot fail and its value is at most FFFF.
            read(m.value(), prefix + "mam." + key, c.mam[std::uint16_t(std::stoul(key, nullptr, 16))]);
        }
    }
}

}  // namespace

// As for cartridges, one list drives writing and reading of the plain fault fields; status and
// statusSense are handled by hand.
#define KZ_FIELDS_FAULTS(X) X(noUserClient) X(plugIn) X(plugInMissing) X(interfaceQuery) \
    X(exclusiveAccess) X(taskCreation) X(cdb) X(scatterGather) X(statusCount) X(statusTransfer) \
    X(statusOpcode) X(statusSkip)

void to_json(json &j, const Faults &f)
{
    // An empty status is written as null, which the optional reader turns back into no status;
    // statusSense is written as hex text.
    j = json::object();
#define X(n) j[#n] = f.n;
    KZ_FIELDS_FAULTS(X)
#undef X
    j["status"] = f.status ? json(*f.status) : json(nullptr);
    j["statusSense"] = hexString(f.statusSense);
}

namespace {

// Faults absent from the file keep their defaults, while statusSense is always replaced, with no
// bytes when absent.
void read(const json &j, const std::string &path, Faults &f)
{
    if (!j.is_object())
        reject(path, j, "a set of faults");
    const std::string prefix = path + ".";
#define X(n) field(j, prefix, #n, f.n);
    KZ_FIELDS_FAULTS(X)
#undef X
    field(j, prefix, "status", f.status);
    f.statusSense = hexField(j, prefix, "statusSense");
}

}  // namespace

// The drive's field list for toJson and fromJson. name is not in it: on load it comes from the
// caller.
#define KZ_FIELDS_DRIVE(X) X(peripheralType) X(vendor) X(product) X(revision) X(serial) \
    X(partNumber) X(manufactureDate) X(ecLevel) X(generation) X(formFactor) \
    X(omitProductIdentification) X(targetID) X(sasAddress) X(wwn) X(pciTunnelled) \
    X(pciHasTunnelProperty) X(pciDepth) X(hostAdapter) X(cartridgeState) X(cartridge) \
    X(activity) X(activityUntilMs) X(unitAttentions) X(temperatureC) \
    X(humidityPercent) X(counters) X(tapeAlerts) X(headElementFaults) X(cleaningRequested) \
    X(powerOnHours) X(microcodeBytes) X(dumpSize) X(faults) X(microcodeLength) \
    X(microcodeRevision) X(microcodeChecksum) X(microcodeReceivedChecksum) X(dumpCaptures) \
    X(dataCompression) X(blockLength) X(diagnosticResults) \
    X(diagnosticUntilMs) X(simMimPending) X(vpdStraddleBytes) X(iscsiBridge) \
    X(iscsiLoggedOut) X(microcodeRestart) X(microcodeRestartAwayMs) X(offBusUntilMs)

// Writes the listed fields plus lastSense as hex, indented by two spaces and ending in a line
// feed.
std::string toJson(const DriveState &s)
{
    json j = json::object();
#define X(f) j[#f] = s.f;
    KZ_FIELDS_DRIVE(X)
#undef X
    j["lastSense"] = hexString(s.lastSense);
    // Texts are stored escaped where they come from a host; never let a stray
    // byte make the save fail.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Returns an empty string for a plausible state and otherwise the message of the first failed
// check, in the order written. Checks that apply to every unit come first; only units of
// peripheral type 1 go on to the drive and cartridge checks.
std::string implausibleState(const DriveState &s)
{
    const auto oneOf = [](const std::string &v, std::initializer_list<const char *> allowed) {
        for (const char *a : allowed)
            if (v == a)
                return true;
        return false;
    };
    if (s.peripheralType < 0 || s.peripheralType > 0x1F)
        return "peripheralType " + std::to_string(s.peripheralType) + " is not a SCSI device type (0 to 31)";
    if (s.targetID < 0)
        return "targetID " + std::to_string(s.targetID) + " is negative";
    if (!std::isfinite(s.temperatureC) || s.temperatureC < -40 || s.temperatureC > 125)
        return "temperatureC is outside -40 to 125";
    if (!std::isfinite(s.humidityPercent) || s.humidityPercent < 0 || s.humidityPercent > 100)
        return "humidityPercent is outside 0 to 100";
    for (int flag : s.tapeAlerts)
        if (flag < 1 || flag > 64)
            return "tapeAlerts holds " + std::to_string(flag) + " (flags are 1 to 64)";
    // Units of any other device type stop here, so their drive and cartridge fields are never
    // checked.
    if (s.peripheralType != 1)
        return "";
    if (s.generation < 5 || s.generation > kNewestGeneration)
        return "generation " + std::to_string(s.generation) + " is not an LTO drive generation (5 to 10)";
    if (!oneOf(s.formFactor, {"HH", "FH"}))
        return "formFactor \"" + s.formFactor + "\" is not HH or FH";
    if (!oneOf(s.cartridgeState, {"none", "seated", "loaded"}))
        return "cartridgeState \"" + s.cartridgeState + "\" is not none, seated or loaded";
    // A seated or loaded state needs a cartridge; a stored cartridge in state "none" is still
    // checked below.
    if (s.cartridgeState != "none" && !s.cartridge)
        return "cartridgeState \"" + s.cartridgeState + "\" without a cartridge";
    if (!oneOf(s.activity, {"idle", "loading", "calibrating", "formatting"}))
        return "activity \"" + s.activity + "\" is not idle, loading, calibrating or formatting";
    if (!oneOf(s.microcodeRestart, {"reset", "away", "quiet"}))
        return "microcodeRestart \"" + s.microcodeRestart + "\" is not reset, away or quiet";
    if (s.blockLength > kMaxFixedBlockLength)
        return "blockLength " + std::to_string(s.blockLength) + " is more than the longest block ("
               + std::to_string(kMaxFixedBlockLength) + ")";
    if (s.cartridge) {
        const Cartridge &c = *s.cartridge;
        if (c.mediaGeneration < kOldestCartridgeGeneration || c.mediaGeneration > kNewestGeneration)
            return "cartridge.mediaGeneration " + std::to_string(c.mediaGeneration)
                   + " is not an LTO cartridge generation (3 to 10)";
        // Drive and cartridge generations are matched only while the cartridge is in the drive.
        if (s.cartridgeState != "none" && mediaAccess(s.generation, c.mediaGeneration) == MediaAccess::none)
            return "an LTO-" + std::to_string(s.generation) + " drive cannot take an LTO-"
                   + std::to_string(c.mediaGeneration) + " cartridge";
        if (c.partitions < 1 || c.partitions > 4)
            return "cartridge.partitions " + std::to_string(c.partitions) + " is outside 1 to 4";
        if (c.ltfsFormatted && c.partitions != 2)
            return "an LTFS cartridge has two partitions, not " + std::to_string(c.partitions);
        if (c.mediaOptimisation < 0 || c.mediaOptimisation > 2)
            return "cartridge.mediaOptimisation " + std::to_string(c.mediaOptimisation) + " is outside 0 to 2";
        for (const auto &[length, count] : c.recordedBlocks)
            if (count == 0)
                return "cartridge.recordedBlocks holds an empty run of " + std::to_string(length) + "-byte blocks";
        // The limit is the native capacity in whole MiB; an empty writableMiB has no limit.
        if (c.writableMiB && *c.writableMiB > cartridgeModel(c.mediaGeneration).nativeBytes / (1024 * 1024))
            return "cartridge.writableMiB " + std::to_string(*c.writableMiB)
                   + " is more than the cartridge's native capacity";
    }
    return "";
}

// Parsing does not throw, since invalid JSON gives a discarded value. Each failure returns nothing
// and, when problem is given, sets it to the reason; reading stops at the first wrong field
// through the StateError thrown by reject.
std::optional<DriveState> fromJson(const std::string &text, const std::string &name, std::string *problem)
{
    const auto fail = [&](const std::string &why) -> std::optional<DriveState> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    const json j = json::parse(text, nullptr, false);
    if (j.is_discarded())
        return fail("state file is not valid JSON");
    if (!j.is_object())
        return fail("state file does not hold an object");
    DriveState s;
    // loadShared passes the name its file path was built from.
    s.name = name;
    try {
#define X(f) field(j, "", #f, s.f);
        KZ_FIELDS_DRIVE(X)
#undef X
        s.lastSense = hexField(j, "", "lastSense");
    } catch (const StateError &e) {
        return fail(std::string("impossible value: ") + e.what());
    }
    // Runs before the plausibility checks so that they see the cartridge as this call leaves it.
    if (s.cartridge)
        keepCartridgeIdentity(*s.cartridge, s.cartridgeState == "loaded");
    if (const std::string why = implausibleState(s); !why.empty())
        return fail("impossible value: " + why);
    return s;
}

// Wall-clock milliseconds since the Unix epoch, so values compare across processes; it goes back
// if the system clock is set back.
std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Opens or creates the lock file and takes a shared or exclusive flock, blocking unless wait is
// false; O_CLOEXEC keeps programs this process starts from inheriting it. On failure the
// descriptor is closed and fd_ is -1, so the object holds no lock.
FileLock::FileLock(const std::string &path, bool exclusive, bool wait)
{
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        return;
    int op = exclusive ? LOCK_EX : LOCK_SH;
    if (!wait)
        op |= LOCK_NB;
    if (::flock(fd_, op) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// The lock lasts as long as the object.
FileLock::~FileLock() { release(); }

// A second call does nothing because fd_ is reset to -1.
void FileLock::release()
{
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

namespace {

// What identifies one version of a file without reading it.
struct FileStamp {
    // Device and inode tell a file replaced by rename from the one before it, even when size and
    // times match.
    dev_t device = 0;
    ino_t inode = 0;
    // -1 never equals a real size, so a default stamp never matches a file on disk.
    off_t size = -1;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    // Two stamps are equal only when all five members match.
    bool operator==(const FileStamp &) const = default;
};

// Joins seconds and nanoseconds into one count, so stamps and clock readings subtract directly.
std::int64_t ns(const timespec &t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// errno is reported only when the caller asks for it; a missing file gives no stamp and ENOENT.
std::optional<FileStamp> stampOf(const std::string &path, int *error = nullptr)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    return FileStamp{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// File times advance in clock ticks (at most 10 ms apart), so a file changed
// within the last moment may change again under the same stamp: its content
// is compared as well until the stamp is older than a few ticks.
constexpr std::int64_t kStampSettledNs = 50'000'000;

// Measured from the newer of the two file times: a stamp 30 ms old is not settled, one 60 ms old
// is, and a stamp dated in the future is not.
bool settled(const FileStamp &stamp)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return ns(now) - std::max(stamp.modifiedNs, stamp.changedNs) > kStampSettledNs;
}

// Reads the whole file 16 KiB at a time and retries reads interrupted by a signal. On failure
// error holds errno, and text may hold part of the file.
bool readFile(const std::string &path, std::string &text, int &error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    text.clear();
    char buf[16384];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buf, std::size_t(n));
    }
    ::close(fd);
    return true;
}

// One parsed version of a file, shared by everyone in the process.
template <typename Value>
struct CachedFile {
    // stamp and text together describe the version that value was parsed from; text lets a version
    // whose stamp is unsettled or changed be matched by content.
    FileStamp stamp;
    std::string text;
    Value value;
};

// Entries live as long as the process and are never removed; a file that disappears fails at
// stampOf and keeps its old entry.
template <typename Value>
class FileCache {
public:
    // The value of the file at `path`, parsed by `parse` only when the file
    // differs from the cached version. False with errno text when unreadable.
    template <typename Parse>
    bool get(const std::string &path, Value &out, int &error, Parse parse)
    {
        // Fast path: a cached value is used without reading the file only when its stamp matches
        // and has settled.
        const auto stamp = stampOf(path, &error);
        if (!stamp)
            return false;
        {
            std::lock_guard lock(mutex_);
            auto it = files_.find(path);
            if (it != files_.end() && it->second.stamp == *stamp && settled(*stamp)) {
                out = it->second.value;
                return true;
            }
        }
        // The read runs outside the lock, so a slow read does not hold up other paths.
        std::string text;
        if (!readFile(path, text, error))
            return false;
        // The file may have been replaced between the stat and the read.
        const auto after = stampOf(path);
        std::lock_guard lock(mutex_);
        auto it = files_.find(path);
        // When the text matches the cache, the parsed value is reused and the entry takes the new
        // stamp, so once that stamp settles the next call skips the read as well.
        if (it != files_.end() && it->second.text == text) {
            if (after)
                it->second.stamp = *after;
            out = it->second.value;
            return true;
        }
        // parse runs with the mutex held, so only one parse runs at a time per cache, and parse
        // must not call back into the same cache.
        out = parse(text);
        // A file gone after the read stores a default stamp that never matches, so the next call
        // reads it again.
        files_[path] = CachedFile<Value>{after.value_or(FileStamp{}), std::move(text), out};
        return true;
    }

    // What this process has just written to `path`.
    void put(const std::string &path, std::string text, Value value)
    {
        // Stamped after the caller's rename, so the next get finds a matching stamp, or at least
        // the same text, and does not parse again.
        const auto stamp = stampOf(path);
        std::lock_guard lock(mutex_);
        files_[path] = CachedFile<Value>{stamp.value_or(FileStamp{}), std::move(text), std::move(value)};
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, CachedFile<Value>> files_;
};

// The process's one cache of each kind of file.
template <typename Value>
FileCache<Value> &cacheOf()
{
    // One function-local static per Value type, created on first use; the language makes that
    // creation thread-safe.
    static FileCache<Value> cache;
    return cache;
}

// What the cache keeps for a state file: a shared state, or null with the reason in problem, so a
// broken file reports the same problem without another parse until it changes.
struct ParsedState {
    SharedState state;
    std::string problem;
};

struct ParsedConfig {
    ChassisConfig config;
    std::string problem;
};

// Reads only timeScale and captureCommands. A field of the wrong kind, or a timeScale that !(x >
// 0) catches as zero or negative, gives a problem and the default config.
ParsedConfig parseConfig(const std::string &text)
{
    ParsedConfig p;
    const json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        p.problem = "chassis.json is not valid JSON";
        return p;
    }
    try {
        field(j, "", "timeScale", p.config.timeScale);
        field(j, "", "captureCommands", p.config.captureCommands);
    } catch (const StateError &e) {
        p.problem = std::string("chassis.json: ") + e.what();
        p.config = {};
        return p;
    }
    if (!(p.config.timeScale > 0)) {
        p.problem = "chassis.json: timeScale must be a positive number";
        p.config = {};
    }
    return p;
}

// A missing chassis.json is not a problem and gives defaults with empty problem text; other errors
// give the strerror text and defaults.
ParsedConfig readConfig(const std::string &folder)
{
    ParsedConfig p;
    int error = 0;
    const std::string path = (fs::path(folder) / "chassis.json").string();
    if (!cacheOf<ParsedConfig>().get(path, p, error, parseConfig)) {
        p = {};
        if (error != ENOENT)
            p.problem = "chassis.json cannot be read: " + std::string(std::strerror(error));
    }
    return p;
}

}  // namespace

Chassis::Chassis(std::string folder) : folder_(std::move(folder)) {}

std::vector<std::string> Chassis::unitNames() const
{
    // Read with readdir: every korvane-ltocheck run lists the folder.
    std::vector<std::string> names;
    const std::string units = (fs::path(folder_) / "units").string();
    if (DIR *dir = ::opendir(units.c_str())) {
        while (const dirent *e = ::readdir(dir)) {
            const std::string_view file(e->d_name);
            constexpr std::string_view kSuffix = ".json";
            // A name before ".json" that is not itself hidden-only (".json").
            if (file.size() > kSuffix.size() && file.substr(file.size() - kSuffix.size()) == kSuffix)
                names.emplace_back(file.substr(0, file.size() - kSuffix.size()));
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// In unitNames' sorted order; going through listing keeps most units from being parsed.
std::vector<std::string> Chassis::tapeUnitNames() const
{
    std::vector<std::string> out;
    for (const ListedUnit &unit : listing())
        if (unit.tape)
            out.push_back(unit.name);
    return out;
}

namespace {

// One line of units.listing: the state file's stamp when the line was made and what was learned
// from that file.
struct ListingLine {
    FileStamp stamp;
    bool tape = false;
    bool userClient = false;
};

// A unit's name in its listing line: a backslash is written as two and a
// line feed as a backslash and "n", so no name can end its line early and
// pass the rest off as another unit's line. Other names read as they are.
std::string escapedName(const std::string &name)
{
    // A name "a", line feed, "b" becomes a, backslash, n, b, which fits on one line.
    std::string out;
    for (char c : name) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// The name written by escapedName; none for text it cannot have written.
std::optional<std::string> unescapedName(std::string_view text)
{
    // A backslash at the end, or before anything but a backslash or n, marks text escapedName
    // cannot have written, and its line is dropped.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        if (text[i] == '\\')
            out += '\\';
        else if (text[i] == 'n')
            out += '\n';
        else
            return std::nullopt;
    }
    return out;
}

// One line per unit: device inode size modified changed tape userClient name
// (escaped as above).
std::map<std::string, ListingLine> readListing(const std::string &path)
{
    // A missing or unreadable listing gives an empty map, so listing loads every unit.
    std::map<std::string, ListingLine> out;
    std::string text;
    int error = 0;
    if (!readFile(path, text, error))
        return out;
    const char *p = text.c_str();
    const char *const end = p + text.size();
    while (p < end) {
        const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        // Seven numbers, then the name to the end of the line.
        long long numbers[7] = {};
        const char *at = p;
        bool whole = true;
        // Each number must be followed by a space before the line ends and must stay in range, or
        // the line is skipped. "2049 17 512 100 100 1 0 tape0" gives device 2049, inode 17, size
        // 512, both times 100, a tape unit with no user client, named tape0.
        for (long long &n : numbers) {
            char *next = nullptr;
            errno = 0;
            n = std::strtoll(at, &next, 10);
            if (next == at || next >= lineEnd || *next != ' ' || errno != 0) {
                whole = false;
                break;
            }
            at = next + 1;
        }
        // The name is everything after the seventh space and must not be empty.
        const auto name = whole && at < lineEnd ? unescapedName(std::string_view(at, std::size_t(lineEnd - at)))
                                                : std::nullopt;
        if (name) {
            ListingLine l;
            l.stamp.device = dev_t(numbers[0]);
            l.stamp.inode = ino_t(numbers[1]);
            l.stamp.size = off_t(numbers[2]);
            l.stamp.modifiedNs = numbers[3];
            l.stamp.changedNs = numbers[4];
            l.tape = numbers[5] != 0;
            l.userClient = numbers[6] != 0;
            // A name listed twice keeps its last line.
            out[*name] = l;
        }
        // After a last line with no line feed, p passes end and the loop stops.
        p = lineEnd + 1;
    }
    return out;
}

// Lines come out in name order, the order of the map.
void writeListing(const std::string &path, const std::map<std::string, ListingLine> &lines)
{
    std::string text;
    for (const auto &[name, l] : lines) {
        char head[160];
        std::snprintf(head, sizeof head, "%lld %lld %lld %lld %lld %d %d ", (long long)l.stamp.device,
                      (long long)l.stamp.inode, (long long)l.stamp.size, (long long)l.stamp.modifiedNs,
                      (long long)l.stamp.changedNs, int(l.tape), int(l.userClient));
        text += head + escapedName(name) + "\n";
    }
    // Replaced in one step; a chassis folder that cannot be written only
    // keeps its readers reading the units.
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    {
        // The pid in the temporary name keeps processes writing at the same time from sharing one
        // temporary file; the rename replaces the listing whole, and the last rename wins.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::error_code ec;
            fs::remove(tmp, ec);
            return;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec)
        fs::remove(tmp, ec);
}

}  // namespace

// A unit whose current stamp matches its listing line and has settled reuses that line; any other
// unit is loaded and its line rebuilt. The listing file is rewritten only when a line is new or
// differs, or a unit has gone.
std::vector<Chassis::ListedUnit> Chassis::listing() const
{
    const std::string path = (fs::path(folder_) / "units.listing").string();
    const std::map<std::string, ListingLine> known = readListing(path);
    std::map<std::string, ListingLine> now;
    std::vector<ListedUnit> out;
    bool changed = false;
    const std::string units = (fs::path(folder_) / "units" / "").string();  // as statePath() spells it
    for (const auto &name : unitNames()) {
        const auto stamp = stampOf(units + name + ".json");
        if (!stamp)
            continue;  // removed meanwhile
        ListingLine line;
        const auto it = known.find(name);
        if (it != known.end() && it->second.stamp == *stamp && settled(*stamp)) {
            line = it->second;
        } else {
            // Read from the state file; a change after the stamp was taken
            // gives another stamp, so the next reader reads it again.
            std::string problem;
            const SharedState s = loadShared(name, &problem);
            // A file removed between the stamp and the load is skipped, like one removed before
            // the stamp.
            if (!s && problem == "no state file")
                continue;
            line.stamp = *stamp;
            // For a state that cannot be parsed, presumedTape reads only peripheralType from the
            // raw JSON.
            line.tape = s ? s->peripheralType == 1 : presumedTape(name);
            // A tape unit with no usable state still counts as having a user client; a loaded
            // state takes it away when noUserClient is set or the unit is logged out.
            line.userClient = line.tape && (!s || (!s->faults.noUserClient && !s->iscsiLoggedOut));
            changed = changed || it == known.end() || !(it->second.stamp == line.stamp)
                      || it->second.tape != line.tape || it->second.userClient != line.userClient;
        }
        now[name] = line;
        out.push_back({name, line.tape, line.userClient});
    }
    // A difference in count covers units that vanished; a reused line never sets changed.
    if (changed || now.size() != known.size())
        writeListing(path, now);
    return out;
}

// Treated as a tape unless the file parses as an object whose peripheralType is an integer other
// than 1.
bool Chassis::presumedTape(const std::string &name) const
{
    std::string text;
    int error = 0;
    if (!readFile(statePath(name), text, error))
        return true;
    const json j = json::parse(text, nullptr, false);
    if (j.is_object())
        if (auto it = j.find("peripheralType"); it != j.end() && it->is_number_integer())
            return it->get<std::int64_t>() == 1;
    return true;
}

// Index into the sorted tape unit names; an index out of range gives nothing.
std::optional<std::string> Chassis::tapeUnit(int index) const
{
    const auto names = tapeUnitNames();
    if (index < 0 || std::size_t(index) >= names.size())
        return std::nullopt;
    return names[std::size_t(index)];
}

// config and configProblem each go through the cache, so once the file has settled a call costs
// one stat.
ChassisConfig Chassis::config() const
{
    return readConfig(folder_).config;
}

std::string Chassis::configProblem() const
{
    return readConfig(folder_).problem;
}

// Also creates the units folder; the settings go through a pid-named temporary file that is
// renamed over chassis.json.
void Chassis::saveConfig(const ChassisConfig &c) const
{
    fs::create_directories(fs::path(folder_) / "units");
    json j{{"timeScale", c.timeScale}, {"captureCommands", c.captureCommands}};
    const fs::path tmp = fs::path(folder_) / ("chassis.json.tmp." + std::to_string(::getpid()));
    std::ofstream(tmp) << j.dump(2) << "\n";
    fs::rename(tmp, fs::path(folder_) / "chassis.json");
}

// The one path that listing, loadShared, save and update all use; update locks this path plus
// ".lock".
std::string Chassis::statePath(const std::string &name) const
{
    return (fs::path(folder_) / "units" / (name + ".json")).string();
}

std::string Chassis::exclusivePath(const std::string &name) const
{
    return (fs::path(folder_) / "units" / (name + ".excl")).string();
}

// Returns the shared parsed state or null. problem is "no state file" for a missing file, which
// listing tests for by that exact text; otherwise it holds errno text or fromJson's reason, and it
// is empty after a good load.
SharedState Chassis::loadShared(const std::string &name, std::string *problem) const
{
    ParsedState parsed;
    int error = 0;
    const bool read = cacheOf<ParsedState>().get(statePath(name), parsed, error, [&](const std::string &text) {
        ParsedState p;
        if (auto s = fromJson(text, name, &p.problem))
            p.state = std::make_shared<const DriveState>(std::move(*s));
        return p;
    });
    if (!read) {
        if (problem)
            *problem = error == ENOENT ? "no state file" : "unreadable state file: " + std::string(std::strerror(error));
        return nullptr;
    }
    if (problem)
        *problem = parsed.problem;
    return parsed.state;
}

// A copy the caller can change without touching the shared cached state.
std::optional<DriveState> Chassis::load(const std::string &name, std::string *problem) const
{
    if (const SharedState s = loadShared(name, problem))
        return *s;
    return std::nullopt;
}

// Writes a pid-named temporary file beside the state file and renames it over, so readers see the
// old file or the new one, whole. A failed rename leaves the cache unchanged.
void Chassis::save(const DriveState &state) const
{
    fs::create_directories(fs::path(folder_) / "units");
    const std::string path = statePath(state.name);
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    std::string text = toJson(state);
    bool written = false;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        written = bool(out);
    }
    // A failed write (a full disk) keeps the last good state file.
    std::error_code ec;
    if (!written) {
        fs::remove(tmp, ec);
        return;
    }
    fs::rename(tmp, path, ec);
    if (!ec)
        cacheOf<ParsedState>().put(path, std::move(text), ParsedState{std::make_shared<const DriveState>(state), {}});
}

// An exclusive, waiting lock on the state file's ".lock" file covers load, fn and save, so updates
// through this method in any process apply one after another. fn's result says whether to save;
// this returns false only when the state cannot be loaded, with problem set.
bool Chassis::update(const std::string &name, const std::function<bool(DriveState &)> &fn,
                     std::string *problem) const
{
    FileLock lock(statePath(name) + ".lock", true, true);
    const SharedState before = loadShared(name, problem);
    if (!before)
        return false;
    // fn works on a copy, so the shared cached state stays as it was.
    DriveState state = *before;
    // Most commands change nothing: keep the file as it is then.
    if (fn(state) && !(state == *before))
        save(state);
    return true;
}

// Divides real time by timeScale and truncates toward zero: with a timeScale of 10, 5000 ms gives
// 500.
std::int64_t Chassis::scaled(std::int64_t realMs) const
{
    return std::int64_t(double(realMs) / config().timeScale);
}

void Chassis::appendCommandLog(const std::string &line) const
{
    // The lock keeps lines appended by different processes at the same time whole.
    FileLock lock((fs::path(folder_) / "commands.log.lock").string(), true, true);
    std::ofstream(fs::path(folder_) / "commands.log", std::ios::app) << line << "\n";
}

// Removing the state file is what unplugs; a unit whose state cannot be loaded is reported as not
// found. For a tunnelled unit with no iSCSI bridge, a marker file is first written in the chassis
// folder unless one exists.
bool Chassis::unplug(const std::string &name, std::string &problem) const
{
    const auto s = load(name);
    if (!s) {
        problem = "no unit named " + name;
        return false;
    }
    std::error_code ec;
    if (s->pciTunnelled && s->iscsiBridge.empty() && !fs::exists(fs::path(folder_) / "thunderbolt-bridge", ec))
        std::ofstream(fs::path(folder_) / "thunderbolt-bridge") << "KorvaneBAYDECK\n";
    if (!fs::remove(statePath(name), ec)) {
        problem = "could not unplug " + name;
        return false;
    }
    return true;
}

// The marker holds three words: the unit, a hex prefix of the CDB and the unit to unplug. The
// prefix is matched against hexString's uppercase text, so CDB bytes AB CD match "AB" but not
// "ab"; a missing word leaves the marker in place.
void Chassis::unplugWhenAsked(const std::string &unit, const Bytes &cdb) const
{
    const fs::path marker = fs::path(folder_) / "unplug-at";
    std::error_code ec;
    if (!fs::exists(marker, ec))
        return;
    std::string atUnit, prefix, other;
    std::ifstream(marker) >> atUnit >> prefix >> other;
    if (atUnit != unit || prefix.empty() || other.empty() || hexString(cdb).compare(0, prefix.size(), prefix) != 0)
        return;
    // Only the process that takes the file away unplugs.
    if (!fs::remove(marker, ec))
        return;
    std::string problem;
    // unplug's result is not reported; the marker is gone either way.
    unplug(other, problem);
}

}  // namespace korvane::sim
