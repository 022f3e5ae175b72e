// Every timer, poll interval and time-out of the application core, with its
// production value. Tests shorten them through `timing()` before they start
// the work that reads them.
#pragma once

#include <chrono>

struct Timing {
    using ms = std::chrono::milliseconds;

    // Status poll loop: first cycle after start, then the pause after each cycle.
    ms statusPollFirstDelay{15'000};
    ms statusPollInterval{10'000};
    // Topology loop: first check after start, then the pause after each check.
    ms topologyFirstDelay{20'000};
    ms topologyInterval{30'000};
    // A tape that is still loading is asked again this often, for this long.
    ms loadingPollInterval{2'000};
    ms loadingPollLimit{90'000};
    // Topology probes: the SAS and Thunderbolt listings, the iSCSI tool; each
    // is asked to end (SIGTERM) at its time-out and killed after the grace.
    ms systemProfilerTimeout{60'000};
    ms xtendsancliTimeout{30'000};
    ms probePoll{100};
    ms probeGrace{2'000};
    // After a format: the pause between the status reads that wait for the
    // drive to report the tape ready for a mount.
    ms formatReadyPollInterval{1'000};
    // Support submission: a broker exchange and the bundle upload each end
    // after this long without traffic, or after the whole limit; the bundle's
    // system report and each network state command are stopped at theirs.
    ms brokerRequestTimeout{60'000};
    ms brokerResourceTimeout{120'000};
    ms uploadRequestTimeout{60'000};
    ms uploadResourceTimeout{1'800'000};
    ms systemReportLimit{90'000};
    ms networkCommandLimit{60'000};
    // Firmware manifest and image transfers end after this long without data;
    // the connection to the host (name look-up, TCP and TLS handshakes) must
    // be made within the connect limit. A manifest host that did not answer
    // or could not be reached is not asked again for the retry pause.
    ms firmwareTransferTimeout{60'000};
    ms firmwareConnectTimeout{10'000};
    ms firmwareHostRetryPause{900'000};
    // After a firmware update of an iSCSI drive: its reboot before the login
    // of the targets, then the enumeration after it.
    ms iscsiRebootWait{90'000};
    ms iscsiEnumerationWait{10'000};
    // The firmware file panel opens again this long after the upgrade sheet closed.
    ms firmwarePickerReopenDelay{300};
    // A mounted volume's free space is read again this often; a reading that
    // takes longer than the limit is dropped (a hung file system).
    ms volumeSpaceInterval{10'000};
    ms volumeSpaceTimeLimit{5'000};
    // Drive tests: ITDT's limit for host validation, the run test, the full
    // write and the head-fault sequence's drive dump.
    ms hostValidationTimeout{10'800'000};
    ms runTestTimeout{7'200'000};
    ms fullWriteTimeout{86'400'000};
    ms headFaultDumpTimeout{300'000};
    // The wait for a cartridge after the insert-tape prompt: a status read
    // this often, `tapeInsertPolls` times (two minutes in all).
    ms tapeInsertPollInterval{2'000};
    int tapeInsertPolls = 60;
};

// The one timing record of the process.
Timing &timing();
