#include "state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace korvane::sim {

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

Bytes hexBytes(const std::string &text)
{
    Bytes out;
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

template <typename T>
void get(const json &j, const char *key, T &out)
{
    auto it = j.find(key);
    if (it != j.end() && !it->is_null())
        out = it->get<T>();
}

}  // namespace
}  // namespace korvane::sim

namespace nlohmann {
template <typename T>
struct adl_serializer<std::optional<T>> {
    static void to_json(json &j, const std::optional<T> &o)
    {
        if (o)
            j = *o;
        else
            j = nullptr;
    }
    static void from_json(const json &j, std::optional<T> &o)
    {
        if (j.is_null())
            o.reset();
        else
            o = j.get<T>();
    }
};
}  // namespace nlohmann

namespace korvane::sim {

void to_json(json &j, const MamAttribute &a)
{
    j = json{{"format", a.format}, {"readOnly", a.readOnly}, {"value", hexString(a.value)}};
}
void from_json(const json &j, MamAttribute &a)
{
    get(j, "format", a.format);
    get(j, "readOnly", a.readOnly);
    std::string v;
    get(j, "value", v);
    a.value = hexBytes(v);
}

#define KZ_FIELDS_CARTRIDGE(X) X(barcode) X(mediaGeneration) X(worm) X(writeProtected) \
    X(newMedia) X(capacityBytes) X(writeLimitBytes) X(writtenBytes) X(blockPosition) \
    X(filemarks) X(positionBytes) X(positionFilemarks) X(partitions) X(mediaOptimisation) \
    X(ltfsFormatted) X(ltfsVolumeName) X(ltfsVolumeUuid) X(ltfsConsistency) X(ltfsGeneration)

void to_json(json &j, const Cartridge &c)
{
    j = json::object();
#define X(f) j[#f] = c.f;
    KZ_FIELDS_CARTRIDGE(X)
#undef X
    json mam = json::object();
    for (const auto &[id, a] : c.mam) {
        char key[8];
        std::snprintf(key, sizeof key, "%04X", id);
        mam[key] = a;
    }
    j["mam"] = mam;
}
void from_json(const json &j, Cartridge &c)
{
#define X(f) get(j, #f, c.f);
    KZ_FIELDS_CARTRIDGE(X)
#undef X
    if (auto it = j.find("mam"); it != j.end() && it->is_object())
        for (auto m = it->begin(); m != it->end(); ++m)
            c.mam[std::uint16_t(std::stoul(m.key(), nullptr, 16))] = m.value().get<MamAttribute>();
}

#define KZ_FIELDS_FAULTS(X) X(noUserClient) X(plugIn) X(plugInMissing) X(interfaceQuery) \
    X(exclusiveAccess) X(taskCreation) X(cdb) X(scatterGather) X(statusCount) X(statusTransfer) \
    X(statusOpcode) X(statusSkip)

void to_json(json &j, const Faults &f)
{
    j = json::object();
#define X(n) j[#n] = f.n;
    KZ_FIELDS_FAULTS(X)
#undef X
    j["status"] = f.status ? json(*f.status) : json(nullptr);
    j["statusSense"] = hexString(f.statusSense);
}
void from_json(const json &j, Faults &f)
{
#define X(n) get(j, #n, f.n);
    KZ_FIELDS_FAULTS(X)
#undef X
    if (auto it = j.find("status"); it != j.end() && it->is_number())
        f.status = it->get<std::uint32_t>();
    std::string sense;
    get(j, "statusSense", sense);
    f.statusSense = hexBytes(sense);
}

#define KZ_FIELDS_DRIVE(X) X(peripheralType) X(vendor) X(product) X(revision) X(serial) \
    X(partNumber) X(manufactureDate) X(ecLevel) X(generation) X(formFactor) \
    X(omitProductIdentification) X(targetID) X(sasAddress) X(wwn) X(pciTunnelled) \
    X(pciHasTunnelProperty) X(pciDepth) X(hostAdapter) X(cartridgeState) X(cartridge) \
    X(activity) X(activityUntilMs) X(unitAttentions) X(temperatureC) \
    X(humidityPercent) X(counters) X(tapeAlerts) X(headElementFaults) X(cleaningRequested) \
    X(powerOnHours) X(microcodeBytes) X(dumpSize) X(faults) X(microcodeLength) \
    X(microcodeRevision) X(dumpCaptures) X(dataCompression) X(diagnosticResults) \
    X(diagnosticUntilMs) X(simMimPending) X(vpdStraddleBytes)

std::string toJson(const DriveState &s)
{
    json j = json::object();
#define X(f) j[#f] = s.f;
    KZ_FIELDS_DRIVE(X)
#undef X
    j["lastSense"] = hexString(s.lastSense);
    return j.dump(2) + "\n";
}

std::optional<DriveState> fromJson(const std::string &text, const std::string &name)
{
    try {
        const json j = json::parse(text);
        DriveState s;
        s.name = name;
#define X(f) get(j, #f, s.f);
        KZ_FIELDS_DRIVE(X)
#undef X
        std::string sense;
        get(j, "lastSense", sense);
        s.lastSense = hexBytes(sense);
        return s;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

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

FileLock::~FileLock() { release(); }

void FileLock::release()
{
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

Chassis::Chassis(std::string folder) : folder_(std::move(folder)) {}

std::vector<std::string> Chassis::unitNames() const
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(fs::path(folder_) / "units", ec))
        if (e.path().extension() == ".json")
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Chassis::tapeUnitNames() const
{
    std::vector<std::string> out;
    for (const auto &name : unitNames())
        if (auto s = load(name); s && s->peripheralType == 1)
            out.push_back(name);
    return out;
}

std::optional<std::string> Chassis::tapeUnit(int index) const
{
    const auto names = tapeUnitNames();
    if (index < 0 || std::size_t(index) >= names.size())
        return std::nullopt;
    return names[std::size_t(index)];
}

ChassisConfig Chassis::config() const
{
    ChassisConfig c;
    std::ifstream in(fs::path(folder_) / "chassis.json");
    if (!in)
        return c;
    try {
        json j = json::parse(in);
        get(j, "timeScale", c.timeScale);
        get(j, "captureCommands", c.captureCommands);
    } catch (const std::exception &) {
    }
    if (!(c.timeScale > 0))
        c.timeScale = 1.0;
    return c;
}

void Chassis::saveConfig(const ChassisConfig &c) const
{
    fs::create_directories(fs::path(folder_) / "units");
    json j{{"timeScale", c.timeScale}, {"captureCommands", c.captureCommands}};
    const fs::path tmp = fs::path(folder_) / "chassis.json.tmp";
    std::ofstream(tmp) << j.dump(2) << "\n";
    fs::rename(tmp, fs::path(folder_) / "chassis.json");
}

std::string Chassis::statePath(const std::string &name) const
{
    return (fs::path(folder_) / "units" / (name + ".json")).string();
}

std::string Chassis::exclusivePath(const std::string &name) const
{
    return (fs::path(folder_) / "units" / (name + ".excl")).string();
}

std::optional<DriveState> Chassis::load(const std::string &name) const
{
    std::ifstream in(statePath(name), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return fromJson(ss.str(), name);
}

void Chassis::save(const DriveState &state) const
{
    fs::create_directories(fs::path(folder_) / "units");
    const std::string path = statePath(state.name);
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    bool written = false;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << toJson(state);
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
}

bool Chassis::update(const std::string &name, const std::function<bool(DriveState &)> &fn) const
{
    FileLock lock(statePath(name) + ".lock", true, true);
    auto state = load(name);
    if (!state)
        return false;
    const std::string before = toJson(*state);
    // Most commands change nothing: keep the file as it is then.
    if (fn(*state) && toJson(*state) != before)
        save(*state);
    return true;
}

std::int64_t Chassis::scaled(std::int64_t realMs) const
{
    return std::int64_t(double(realMs) / config().timeScale);
}

void Chassis::appendCommandLog(const std::string &line) const
{
    FileLock lock((fs::path(folder_) / "commands.log.lock").string(), true, true);
    std::ofstream(fs::path(folder_) / "commands.log", std::ios::app) << line << "\n";
}

}  // namespace korvane::sim
