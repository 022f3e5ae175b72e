// The outcome of one child process, as every outside tool runner returns it.
#pragma once

#include <QString>
#include <cstdint>

struct CommandResult {
    // The child's exit status; -1 when it failed to start or was stopped at
    // its deadline. A child ended by a signal gives the signal number, except
    // in the runs that report -1 for it (ITDT test and firmware runs).
    std::int32_t exitCode = -1;
    // Both streams decoded as UTF-8 (invalid bytes become U+FFFD) and trimmed
    // of white space and line ends at both ends.
    QString standardOutput;
    QString errorOutput;
    bool timedOut = false;

    bool operator==(const CommandResult &) const = default;
};
