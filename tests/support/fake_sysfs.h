// Fake sysfs trees and /dev folders shaped like real hosts', built by hand
// from the kernel's layouts, and stand-in system calls for the SCSI generic
// backend, so its discovery and open logic run without a drive.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/sg_io.h"

namespace korvane::test {

// A device identification page (VPD 83h) from designators of the logical unit.
struct Designator {
    int codeSet = 1;  // 1 binary, 2 ASCII
    int type = 3;     // 3 NAA, 1 T10 vendor identification
    int association = 0;
    std::string identifier;
};
std::string deviceIdentificationPage(const std::vector<Designator> &designators);
// A unit serial number page (VPD 80h).
std::string unitSerialPage(const std::string &serial);

class FakeSysfs {
public:
    explicit FakeSysfs(const std::string &root);
    const std::string &sys() const { return sys_; }
    const std::string &dev() const { return dev_; }

    struct Device {
        std::string parent;  // the folder below sys/devices that holds the H:C:T:L folder
        std::string hctl = "0:0:0:0";
        int type = 1;
        std::string vendor = "IBM     ";
        std::string model = "ULTRIUM-HH9     ";
        std::string revision = "S9A1";
        int sg = 0;
        std::optional<int> st;            // the st driver's index: nstN and its siblings
        std::optional<std::string> page83;
        std::optional<std::string> page80;
        std::string state = "running";
        std::optional<std::string> sasAddress;  // the device's own attribute (mpt3sas)
    };
    // Creates the device folder, its scsi_generic (and scsi_tape) entries,
    // the class links and a file standing in for each /dev node. Returns the
    // device folder.
    std::string add(const Device &d);
    // The device leaves: its folder and class links are removed.
    void remove(const std::string &deviceFolder, int sg, std::optional<int> st = std::nullopt);
    // Writes a file below sys/, making its folders.
    void write(const std::string &relative, const std::string &text) const;

private:
    std::string sys_;
    std::string dev_;
};

// System calls on device nodes, answered by the test. Opens succeed with
// numbered descriptors unless `openErrors` names an errno for the path;
// commands end GOOD unless `respond` says otherwise.
class FakeSgSystem : public platform::sg::System {
public:
    std::map<std::string, int> openErrors;
    // Fills the header's status fields and data for a command on a node.
    std::function<void(sg_io_hdr_t &, const std::string &node)> respond;
    std::deque<int> readErrors;   // errnos for the next read() calls
    std::deque<int> ioctlErrors;  // errnos for the next SG_IO calls
    int maxTransferBytes = 0;     // BLKSECTGET; 0: the call fails
    std::vector<std::string> calls;  // "open /dev/sg2", "SG_IO /dev/sg2 12", "write /dev/sg2 10", "read", "close /dev/sg2"
    std::map<int, std::string> openFds;

    int open(const std::string &path, int flags) override;
    void close(int fd) override;
    int ioctl(int fd, unsigned long request, void *arg) override;
    long write(int fd, const void *data, std::size_t length) override;
    long read(int fd, void *data, std::size_t length) override;
    int fstat(int fd, struct stat &st) override;
    int fcntl(int fd, int command, int arg) override;

    std::vector<std::string> commandsSent() const;  // "SG_IO 12", "write 10" in order
    bool isOpen(const std::string &path) const;

private:
    int nextFd_ = 100;
    std::optional<sg_io_hdr_t> pending_;
    std::string pendingNode_;
};

// Standard INQUIRY data of an LTO drive with the given revision.
std::string inquiryData(const std::string &revision);

}  // namespace korvane::test
