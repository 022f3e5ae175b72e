/*
 * Wraps the simulated backend in a chain of decorators: backend, plug-in, device and task. Each
 * one forwards to the inner object and wraps what that object creates, so every task the bridge
 * makes is a CannedTask sharing one State. The task records the CDB and the host buffer as they
 * are set. At execution it asks the State for a reply whose prefix the CDB starts with. A hit
 * fills sense, status and data without reaching the simulated drive; a miss forwards to it.
 * Construction installs the wrapped backend and destruction installs a plain simulated one, both
 * built from KORVANE_SIM_DIR as read at that moment.
 */
#include "canned_replies.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <mutex>

#include "platform/backend.h"

namespace korvane::platform {
std::shared_ptr<Backend> makeSimulatedBackend(const std::string &folder);
}

namespace korvane::test {

using namespace platform;

// Owned jointly by CannedReplies and every wrapper through shared_ptr, so tasks still alive keep
// it valid. The lock guards both vectors, which the test thread and executing tasks both touch.
struct CannedReplies::State {
    std::mutex lock;
    std::vector<CannedReply> replies;
    std::vector<std::vector<std::uint8_t>> sent;

    // The CDB is recorded before the search, so sent lists commands that had no reply. The reverse
    // walk returns the newest matching prefix, which is how a later add wins. An empty prefix
    // matches every CDB.
    std::optional<CannedReply> match(const std::vector<std::uint8_t> &cdb)
    {
        std::lock_guard<std::mutex> g(lock);
        sent.push_back(cdb);
        for (auto it = replies.rbegin(); it != replies.rend(); ++it)
            if (cdb.size() >= it->cdbPrefix.size() && std::equal(it->cdbPrefix.begin(), it->cdbPrefix.end(), cdb.begin()))
                return *it;
        return std::nullopt;
    }
};

namespace {

class CannedTask final : public ScsiTask {
public:
    CannedTask(std::unique_ptr<ScsiTask> inner, std::shared_ptr<CannedReplies::State> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}

    IOReturn setCommandDescriptorBlock(const std::uint8_t *cdb, std::uint8_t length) override
    {
        // Kept even when the inner task then rejects the CDB, so matching always uses the last
        // block set.
        cdb_.assign(cdb, cdb + length);
        return inner_->setCommandDescriptorBlock(cdb, length);
    }
    IOReturn setScatterGather(std::uint8_t *buffer, std::uint64_t length, DataDirection direction) override
    {
        // Kept so a canned reply can copy its data straight into the host's buffer.
        buffer_ = buffer;
        length_ = length;
        return inner_->setScatterGather(buffer, length, direction);
    }
    void setTimeoutMs(std::uint32_t ms) override { inner_->setTimeoutMs(ms); }
    IOReturn executeSync(SenseBuffer &sense, TaskStatus &status, std::uint64_t &transferCount,
                         std::int32_t *serviceResponse) override
    {
        // On a miss the simulated drive answers and its faults and unit attentions apply as usual.
        // On a hit the drive never sees the command.
        const auto reply = state_->match(cdb_);
        if (!reply)
            return inner_->executeSync(sense, status, transferCount, serviceResponse);
        // Zeroed first so bytes past the canned sense read zero. Canned sense longer than the
        // buffer is cut to the buffer's size.
        sense.fill(0);
        std::copy_n(reply->sense.begin(), std::min(reply->sense.size(), sense.size()), sense.begin());
        status = reply->status;
        // Cut to the host's length: 300 canned bytes into a 256-byte buffer report 256, while 12
        // bytes report 12. With no buffer set the count is 0 and nothing is copied.
        transferCount = buffer_ ? std::min<std::uint64_t>(reply->data.size(), length_) : 0;
        if (buffer_)
            std::copy_n(reply->data.begin(), transferCount, buffer_);
        // Always reports task complete and success, even for a CHECK CONDITION or BUSY reply;
        // those are carried only in status.
        if (serviceResponse)
            *serviceResponse = kServiceResponseTaskComplete;
        return kIOReturnSuccess;
    }

private:
    std::unique_ptr<ScsiTask> inner_;
    std::shared_ptr<CannedReplies::State> state_;
    std::vector<std::uint8_t> cdb_;
    std::uint8_t *buffer_ = nullptr;
    std::uint64_t length_ = 0;
};

class CannedDevice final : public ScsiTaskDevice {
public:
    CannedDevice(std::unique_ptr<ScsiTaskDevice> inner, std::shared_ptr<CannedReplies::State> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}
    IOReturn obtainExclusiveAccess() override { return inner_->obtainExclusiveAccess(); }
    void releaseExclusiveAccess() override { inner_->releaseExclusiveAccess(); }
    std::unique_ptr<ScsiTask> createTask() override
    {
        auto task = inner_->createTask();
        // A null inner task stays null, so task-creation faults still reach the caller.
        return task ? std::make_unique<CannedTask>(std::move(task), state_) : nullptr;
    }

private:
    std::unique_ptr<ScsiTaskDevice> inner_;
    std::shared_ptr<CannedReplies::State> state_;
};

class CannedPlugIn final : public ScsiPlugIn {
public:
    CannedPlugIn(std::unique_ptr<ScsiPlugIn> inner, std::shared_ptr<CannedReplies::State> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}
    std::int32_t queryInterface(std::unique_ptr<ScsiTaskDevice> &out) override
    {
        std::unique_ptr<ScsiTaskDevice> device;
        const std::int32_t rc = inner_->queryInterface(device);
        // Only a non-null device is wrapped, and the inner return code passes through unchanged.
        if (device)
            out = std::make_unique<CannedDevice>(std::move(device), state_);
        return rc;
    }

private:
    std::unique_ptr<ScsiPlugIn> inner_;
    std::shared_ptr<CannedReplies::State> state_;
};

class CannedBackend final : public Backend {
public:
    CannedBackend(std::shared_ptr<Backend> inner, std::shared_ptr<CannedReplies::State> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}
    std::string name() const override { return inner_->name(); }
    Registry snapshot() override { return inner_->snapshot(); }
    std::optional<RegistryEntry> lookup(EntryID id) override { return inner_->lookup(id); }
    IOReturn createPlugIn(EntryID userClient, std::unique_ptr<ScsiPlugIn> &out) override
    {
        std::unique_ptr<ScsiPlugIn> plugIn;
        const IOReturn rc = inner_->createPlugIn(userClient, plugIn);
        if (plugIn)
            out = std::make_unique<CannedPlugIn>(std::move(plugIn), state_);
        return rc;
    }

private:
    std::shared_ptr<Backend> inner_;
    std::shared_ptr<CannedReplies::State> state_;
};

}  // namespace

CannedReplies::CannedReplies() : state_(std::make_shared<State>())
{
    const char *dir = std::getenv("KORVANE_SIM_DIR");
    // An unset variable gives an empty folder. The variable must already be set when this object
    // is made.
    setBackendForTesting(std::make_shared<CannedBackend>(makeSimulatedBackend(dir ? dir : ""), state_));
}

CannedReplies::~CannedReplies()
{
    const char *dir = std::getenv("KORVANE_SIM_DIR");
    // Installs an unwrapped backend, so canned replies stop applying once this object is
    // destroyed.
    setBackendForTesting(makeSimulatedBackend(dir ? dir : ""));
}

void CannedReplies::add(CannedReply reply)
{
    std::lock_guard<std::mutex> g(state_->lock);
    state_->replies.push_back(std::move(reply));
}

void CannedReplies::clear()
{
    std::lock_guard<std::mutex> g(state_->lock);
    state_->replies.clear();
    // Clears sent as well, so sent() afterwards lists only commands issued after this call.
    state_->sent.clear();
}

std::vector<std::vector<std::uint8_t>> CannedReplies::sent() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    // Returns a copy taken under the lock, so the caller never races executing tasks.
    return state_->sent;
}

}  // namespace korvane::test
