// Installs the crash spool in the logs root of the environment and crashes:
// "segv" writes through a null pointer, "abort" calls abort().
#include <cstdlib>
#include <cstring>

#include "app/crash_spool.h"

int main(int argc, char **argv)
{
    if (argc < 2 || !CrashSpool::install(CrashSpool::defaultFolder(), QStringLiteral("9.9.9-test")))
        return 2;
    if (std::strcmp(argv[1], "segv") == 0) {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    }
    std::abort();
}
