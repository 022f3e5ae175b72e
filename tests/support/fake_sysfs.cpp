/*
 * Fakes the Linux side of SCSI drive discovery and I/O for tests. The free functions build VPD
 * page and INQUIRY byte strings. FakeSysfs lays out a sys and dev tree under a root folder, with
 * attribute files, scsi_generic and scsi_tape entries, and class links that point back at each
 * device folder. FakeSgSystem stands in for open, close, ioctl, read, write, fstat and fcntl on sg
 * nodes: it hands out descriptors, records each call as text in calls, injects queued errors and
 * lets the respond callback fill each SG_IO answer. A command sent through write stays in one
 * pending slot until the next read answers it.
 */
#include "fake_sysfs.h"

#include <fcntl.h>
#include <linux/fs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace korvane::test {

// Each designator becomes a code set byte, a byte with association in the upper four bits and type
// in the lower four, a zero byte, a one-byte identifier length and the identifier; the four-byte
// header ends with the body length in big-endian order, e.g. a body of 300 bytes gives 0x01 and
// 0x2C.
std::string deviceIdentificationPage(const std::vector<Designator> &designators)
{
    std::string body;
    for (const Designator &d : designators) {
        body += char(d.codeSet);
        body += char((d.association << 4) | d.type);
        body += '\0';
        body += char(d.identifier.size());
        body += d.identifier;
    }
    std::string page = {0x01, char(0x83), char(body.size() >> 8), char(body.size() & 0xFF)};
    return page + body;
}

// The four-byte header carries the serial's length in its last byte, followed by the serial
// itself.
std::string unitSerialPage(const std::string &serial)
{
    return std::string{0x01, char(0x80), 0x00, char(serial.size())} + serial;
}

// A 96-byte buffer with vendor and product placed at offsets 8 and 16, space padded; the revision
// is padded or cut to four characters, so "Q3" becomes "Q3  " and "ABCDEF" becomes "ABCD".
std::string inquiryData(const std::string &revision)
{
    std::string d(96, '\0');
    d[0] = 0x01;
    d[4] = 91;
    d.replace(8, 8, "IBM     ");
    d.replace(16, 16, "ULTRIUM-HH9     ");
    d.replace(32, 4, (revision + "    ").substr(0, 4));
    return d;
}

FakeSysfs::FakeSysfs(const std::string &root) : sys_(root + "/sys"), dev_(root + "/dev")
{
    fs::create_directories(sys_ + "/class/scsi_generic");
    fs::create_directories(dev_);
}

void FakeSysfs::write(const std::string &relative, const std::string &text) const
{
    const fs::path p = fs::path(sys_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Writes each attribute file with a trailing newline, except the VPD pages, which are stored raw;
// the scsi_generic entry links back to the device folder and gets a class link, and an empty file
// stands in for the dev node. A tape number adds four tape node names, each with its own dev file
// and dev node, but only stN gets a class link. The returned folder is what remove expects.
std::string FakeSysfs::add(const Device &d)
{
    const std::string rel = "devices/" + d.parent + "/" + d.hctl;
    const fs::path folder = fs::path(sys_) / rel;
    write(rel + "/type", std::to_string(d.type) + "\n");
    write(rel + "/vendor", d.vendor + "\n");
    write(rel + "/model", d.model + "\n");
    write(rel + "/rev", d.revision + "\n");
    write(rel + "/state", d.state + "\n");
    if (d.page83)
        write(rel + "/vpd_pg83", *d.page83);
    if (d.page80)
        write(rel + "/vpd_pg80", *d.page80);
    if (d.sasAddress)
        write(rel + "/sas_address", *d.sasAddress + "\n");
    const std::string sg = "sg" + std::to_string(d.sg);
    write(rel + "/scsi_generic/" + sg + "/dev", "21:" + std::to_string(d.sg) + "\n");
    fs::create_directory_symlink(folder, folder / "scsi_generic" / sg / "device");
    fs::create_directory_symlink(folder / "scsi_generic" / sg, fs::path(sys_) / "class/scsi_generic" / sg);
    std::ofstream(fs::path(dev_) / sg) << "";
    if (d.st) {
        const std::string n = std::to_string(*d.st);
        for (const std::string &name : {"st" + n, "st" + n + "a", "nst" + n, "nst" + n + "a"}) {
            write(rel + "/scsi_tape/" + name + "/dev", "9:0\n");
            std::ofstream(fs::path(dev_) / name) << "";
        }
        fs::create_directories(fs::path(sys_) / "class/scsi_tape");
        fs::create_directory_symlink(folder / "scsi_tape" / ("st" + n), fs::path(sys_) / "class/scsi_tape" / ("st" + n));
    }
    return folder.string();
}

// Removes the class links, the device folder and the sg dev node.
void FakeSysfs::remove(const std::string &deviceFolder, int sg, std::optional<int> st)
{
    fs::remove(fs::path(sys_) / "class/scsi_generic" / ("sg" + std::to_string(sg)));
    if (st)
        fs::remove(fs::path(sys_) / "class/scsi_tape" / ("st" + std::to_string(*st)));
    fs::remove_all(deviceFolder);
    fs::remove(fs::path(dev_) / ("sg" + std::to_string(sg)));
}

int FakeSgSystem::open(const std::string &path, int flags)
{
    // Each call is logged with " excl" when O_EXCL is set and " ro" for read-only access; a
    // nonzero entry in openErrors makes the open return that error negated.
    calls.push_back("open " + path + ((flags & O_EXCL) ? " excl" : "") + ((flags & O_ACCMODE) == O_RDONLY ? " ro" : ""));
    auto it = openErrors.find(path);
    if (it != openErrors.end() && it->second != 0)
        return -it->second;
    const int fd = nextFd_++;
    openFds[fd] = path;
    return fd;
}

// Closing an unknown descriptor is ignored and not logged.
void FakeSgSystem::close(int fd)
{
    auto it = openFds.find(fd);
    if (it == openFds.end())
        return;
    calls.push_back("close " + it->second);
    openFds.erase(it);
}

namespace {
void answer(sg_io_hdr_t &io, const std::string &node,
            const std::function<void(sg_io_hdr_t &, const std::string &)> &respond)
{
    io.status = 0;
    io.host_status = 0;
    io.driver_status = 0;
    io.resid = 0;
    io.sb_len_wr = 0;
    if (respond)
        respond(io, node);
}
}  // namespace

int FakeSgSystem::ioctl(int fd, unsigned long request, void *arg)
{
    if (!openFds.count(fd))
        return -EBADF;
    const std::string &node = openFds[fd];
    // SG_IO is logged with the first CDB byte in hex; a queued error is consumed per call, and a
    // zero entry lets that call go through while still using up its slot.
    if (request == SG_IO) {
        auto *io = static_cast<sg_io_hdr_t *>(arg);
        char op[8];
        std::snprintf(op, sizeof op, "%02X", io->cmdp[0]);
        calls.push_back("SG_IO " + node + " " + op);
        if (!ioctlErrors.empty()) {
            const int e = ioctlErrors.front();
            ioctlErrors.pop_front();
            if (e)
                return -e;
        }
        answer(*io, node, respond);
        return 0;
    }
    // A maxTransferBytes of zero or less makes this request unsupported.
    if (request == BLKSECTGET) {
        if (maxTransferBytes <= 0)
            return -ENOTTY;
        *static_cast<int *>(arg) = maxTransferBytes;
        return 0;
    }
    if (request == SG_GET_SG_TABLESIZE) {
        *static_cast<int *>(arg) = 128;
        return 0;
    }
    if (request == SG_SET_RESERVED_SIZE)
        return 0;
    return -ENOTTY;
}

long FakeSgSystem::write(int fd, const void *data, std::size_t length)
{
    // Only a whole sg_io_hdr_t is accepted; it is kept until the next read answers it, and a
    // second write before that read replaces it.
    if (!openFds.count(fd) || length != sizeof(sg_io_hdr_t))
        return -EBADF;
    pending_ = *static_cast<const sg_io_hdr_t *>(data);
    pendingNode_ = openFds[fd];
    char op[8];
    std::snprintf(op, sizeof op, "%02X", pending_->cmdp[0]);
    calls.push_back("write " + pendingNode_ + " " + op);
    return long(length);
}

long FakeSgSystem::read(int fd, void *data, std::size_t length)
{
    // Logged and checked against readErrors before anything else, so a queued error is returned
    // even for a bad descriptor or with nothing pending.
    calls.push_back("read");
    if (!readErrors.empty()) {
        const int e = readErrors.front();
        readErrors.pop_front();
        if (e)
            return -e;
    }
    if (!openFds.count(fd) || !pending_ || length != sizeof(sg_io_hdr_t))
        return -EBADF;
    sg_io_hdr_t io = *pending_;
    pending_.reset();
    answer(io, pendingNode_, respond);
    *static_cast<sg_io_hdr_t *>(data) = io;
    return long(length);
}

// Every open descriptor reports a regular file.
int FakeSgSystem::fstat(int fd, struct stat &st)
{
    if (!openFds.count(fd))
        return -EBADF;
    st = {};
    st.st_mode = S_IFREG;
    return 0;
}

int FakeSgSystem::fcntl(int fd, int command, int)
{
    if (!openFds.count(fd))
        return -EBADF;
    return command == F_GETFL ? O_RDWR : 0;
}

// Keeps only SG_IO and write entries, each as its kind and opcode, e.g. "SG_IO /dev/sg3 12"
// becomes "SG_IO 12".
std::vector<std::string> FakeSgSystem::commandsSent() const
{
    std::vector<std::string> out;
    for (const std::string &c : calls)
        if (c.rfind("SG_IO", 0) == 0 || c.rfind("write", 0) == 0) {
            const std::string kind = c.substr(0, c.find(' '));
            out.push_back(kind + " " + c.substr(c.rfind(' ') + 1));
        }
    return out;
}

bool FakeSgSystem::isOpen(const std::string &path) const
{
    return std::any_of(openFds.begin(), openFds.end(), [&](const auto &kv) { return kv.second == path; });
}

}  // namespace korvane::test
