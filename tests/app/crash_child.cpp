// Installs the crash spool in the logs root of the environment and crashes:
// "segv" raises SIGSEGV, "abort" calls abort().
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "app/crash_spool.h"

int main(int argc, char **argv)
{
    if (argc < 2 || !CrashSpool::install(CrashSpool::defaultFolder(), QStringLiteral("9.9.9-test")))
        return 2;
    // The segmentation fault is raised, not made: a write through a null
    // pointer is undefined behaviour that UndefinedBehaviorSanitizer reports
    // and ends on its own before the signal handler can run. The signal
    // carries what a fault at address 0 carries (SEGV_MAPERR, address 0).
    if (std::strcmp(argv[1], "segv") == 0) {
        siginfo_t info{};
        info.si_signo = SIGSEGV;
        info.si_code = SEGV_MAPERR;
        info.si_addr = nullptr;
        ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), ::gettid(), SIGSEGV, &info);
    }
    std::abort();
}
