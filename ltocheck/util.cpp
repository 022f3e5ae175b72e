// Waits, the monotonic clock and output files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ltocheck.h"

namespace ltocheck {

const Timing &timing()
{
    static const Timing t = [] {
        Timing t;
        const char *scale = std::getenv("KORVANE_LTOCHECK_TIME_SCALE");
        const double s = scale ? std::atof(scale) : 1.0;
        if (s > 1.0) {
            t.readyPollMs = int(t.readyPollMs / s);
            t.ejectSettleMs = int(t.ejectSettleMs / s);
            t.postPollMs = int(t.postPollMs / s);
            t.postLimitS /= s;
            t.traceSettleMs = int(t.traceSettleMs / s);
            t.restartProbeMs = int(t.restartProbeMs / s);
            t.restartReadyLimitS /= s;
        }
        return t;
    }();
    return t;
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double monotonic_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool OutputFile::create(const char *path)
{
    close();
    // Only a file or a link at the name can be replaced; anything else (a
    // folder) would make the final rename fail after the bytes were written.
    struct stat st {};
    if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return false;
    std::snprintf(path_, sizeof path_, "%s", path);
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::snprintf(temp_, sizeof temp_, "%s.%d.%d.tmp", path_, int(getpid()), attempt);
        fd_ = ::open(temp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool OutputFile::write(const void *data, std::size_t n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

bool OutputFile::close()
{
    if (fd_ < 0)
        return true;
    // A full disk can show only now, when the last bytes reach it.
    const bool flushed = ::close(fd_) == 0;
    fd_ = -1;
    // rename() replaces whatever has the name, a link included, without following it.
    if (!flushed || ::rename(temp_, path_) != 0) {
        ::unlink(temp_);
        return false;
    }
    return true;
}

OutputFile::~OutputFile()
{
    close();
}

}  // namespace ltocheck
