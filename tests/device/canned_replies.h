// Puts replies of the test's choosing in front of the simulated drives, for
// byte layouts a healthy drive never sends (short pages, odd values). A
// command whose CDB starts with a registered prefix gets the canned reply;
// every other command reaches the simulated drive. Lives as long as the
// test's environment and must be made after it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/backend.h"

namespace korvane::test {

struct CannedReply {
    std::vector<std::uint8_t> cdbPrefix;
    platform::TaskStatus status = platform::kTaskStatusGood;
    std::vector<std::uint8_t> data;   // data in, cut to the host's buffer
    std::vector<std::uint8_t> sense;  // with CHECK CONDITION
};

class CannedReplies {
public:
    CannedReplies();
    ~CannedReplies();
    CannedReplies(const CannedReplies &) = delete;
    CannedReplies &operator=(const CannedReplies &) = delete;

    // A later reply for the same prefix replaces the earlier one.
    void add(CannedReply reply);
    void clear();
    // Every CDB sent since the last clear, canned or not.
    std::vector<std::vector<std::uint8_t>> sent() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace korvane::test
