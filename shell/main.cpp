// KorvaneZentrel2: operates and diagnoses LTO tape drives.
#include <unistd.h>

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/crash_spool.h"
#include "app/work_pools.h"
#include "korvane_build_info.h"
#include "platform/paths.h"
#include "shell/korvane_zentrel2_app.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build ignores leaks inside system libraries (D-Bus and
// fontconfig under Xvfb) that are not ours to fix.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}
#endif

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setOrganizationName(QStringLiteral("Korvane"));
    QCoreApplication::setApplicationName(QStringLiteral("KorvaneZentrel2"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_APP_VERSION));
    // The build number the About popover shows ("" when unknown).
    application.setProperty("buildNumber", QStringLiteral(KORVANE_BUILD_NUMBER));
    CrashSpool::install(CrashSpool::defaultFolder(), displayVersion());

    KorvaneZentrel2App::Options options;
    // Used by the tests and the demo check: quit once the launch scan is done.
    options.quitAfterLaunch = korvane::platform::envOr("KORVANE_QUIT_AFTER_LAUNCH", "") == "1"
                              || QCoreApplication::arguments().contains(QStringLiteral("--quit-after-launch"));
    int status = 0;
    {
        KorvaneZentrel2App app(options);
        app.show();
        status = QApplication::exec();
    }
    // A user may quit while a long run still blocks a worker thread: end the
    // process without waiting for it.
    if (poolsBusy()) {
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}
