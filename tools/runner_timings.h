// Every deadline, poll interval and grace period of the outside tool runners,
// in one record. Production values are the defaults; tests shorten them
// through setRunnerTimingsForTesting.
#pragma once

#include <chrono>

struct RunnerTimings {
    using ms = std::chrono::milliseconds;

    // Bounded run (also the mount table, mkdir, unmount and every ltfsck run)
    // and the generic ITDT run.
    ms boundedPoll{250};
    ms boundedGrace{1000};
    // How long the pipes are still read after the child has ended or been
    // killed; a grandchild that keeps a pipe open cannot hold a run longer.
    ms drainGrace{1000};
    // After SIGKILL: how long the runner waits to reap the child before it
    // leaves the reaping to a background thread.
    ms reapGrace{1000};

    // LTFS installation lookup: the `ltfs --version` query.
    ms versionQueryTimeout{10'000};

    // LTFS mount and its helpers.
    ms mountDeadline{120'000};
    ms mountPoll{2000};
    ms mountGrace{1000};
    ms mountTableTimeout{5000};
    ms unmountTimeout{60'000};
    ms mkdirTimeout{10'000};

    // mkltfs. A new LTO-9 cartridge may characterise for two hours inside a
    // format; killing a format part way leaves the tape in an unknown state.
    ms formatDeadline{4 * 3600'000};
    ms formatPoll{500};
    ms formatGrace{2000};
    ms wipeDeadline{120'000};

    // ltfsck.
    ms checkTimeout{600'000};
    ms listTimeout{300'000};
    ms salvageTimeout{600'000};
    ms verifyTimeout{300'000};
    ms rollbackTimeout{600'000};
    ms recoveryTimeout{900'000};

    // ITDT.
    ms itdtScanTimeout{30'000};
    ms itdtTestPoll{1000};
    ms itdtTestGrace{2000};
    ms resetTDSTimeout{7200'000};
    ms firmwareDeadline{600'000};
    ms firmwarePoll{500};
    ms firmwareGrace{2000};

    // korvane-ltocheck.
    ms vpdDeadline{10'000};
    ms vpdPoll{50};
    ms vpdGrace{1000};
    ms attributeTimeout{120'000};
    ms attributePoll{50};
};

// The timings in force (the production values unless a test changed them).
const RunnerTimings &runnerTimings();
void setRunnerTimingsForTesting(const RunnerTimings &timings);
