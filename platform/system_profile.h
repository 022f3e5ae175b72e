// The SAS and Thunderbolt listings in the shape of macOS `system_profiler`
// (SPSASDataType, SPThunderboltDataType): what korvane-system-profiler prints
// from sysfs on a real host and what the simulated chassis's stand-in prints.
#pragma once

#include <string>
#include <vector>

namespace korvane::platform {

struct SASTargetListing {
    int targetID = 0;
    std::string vendor;
    std::string product;
    std::string sasAddress;  // 16 hexadecimal digits, no separators
    bool sequentialAccess = false;
};

struct SASDomainListing {
    std::string hbaProduct;
    std::string hbaSASAddress;  // 16 hexadecimal digits, no separators
    std::vector<SASTargetListing> targets;
};

struct ThunderboltDeviceListing {
    std::string vendorName;
    std::string deviceName;
};

// "SAS:" with one "SAS Domain N:" section per host adapter: its "Product:"
// and "SAS Address:" lines, then one "SCSI Target Device @ T:" block per
// target. Addresses are written as colon-separated lower-case bytes.
std::string formatSASListing(const std::vector<SASDomainListing> &domains);
// "Thunderbolt/USB4:" with one block per device, headed by its device name.
std::string formatThunderboltListing(const std::vector<ThunderboltDeviceListing> &devices);

// One data type of the full system report: its name as system_profiler
// names it ("SPHardwareDataType") and its listing as text.
struct SystemReportSection {
    std::string dataType;
    std::string text;
};
// The full report (`-xml`) as a property list: one dictionary per data type
// with "_dataType" and "_text". Characters that XML cannot hold, and bytes
// that are not part of a well-formed UTF-8 character, are written as \xNN.
std::string formatSystemReportPlist(const std::vector<SystemReportSection> &sections);

// The full system report of a Linux host from a sysfs tree (normally "/sys")
// and `osRelease` (normally "/etc/os-release"):
//   SPHardwareDataType     the machine (class/dmi/id) and its processors
//   SPSoftwareDataType     the kernel (uname), the distribution, the host name
//   SPSCSIHostDataType     every SCSI host adapter (class/scsi_host) with its attributes
//   SPTapeDataType         every tape drive and changer of class/scsi_generic with
//                          its sysfs attributes, VPD pages and tape nodes
//   SPSASDataType          as formatSASListing
//   SPThunderboltDataType  as formatThunderboltListing
std::vector<SystemReportSection> readSystemReport(const std::string &sysfsRoot, const std::string &osRelease);

// From a sysfs tree (normally "/sys"): every SAS host adapter of
// class/sas_host in host number order, its product and address from
// class/scsi_host and class/sas_phy, its end devices from
// class/sas_end_device with their addresses, target IDs and SCSI identity
// from class/sas_device.
std::vector<SASDomainListing> readSysfsSASDomains(const std::string &sysfsRoot);
// Every device of bus/thunderbolt/devices that has a vendor_name or device_name.
std::vector<ThunderboltDeviceListing> readSysfsThunderbolt(const std::string &sysfsRoot);

}  // namespace korvane::platform
