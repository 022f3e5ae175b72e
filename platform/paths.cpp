#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace korvane::platform {

std::string envOr(const char *name, const std::string &fallback)
{
    const char *v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

std::string homeFolder()
{
    std::string home = envOr("HOME", "");
    if (!home.empty())
        return home;
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/tmp";
}

std::string logsRoot()
{
    return envOr("XDG_STATE_HOME", homeFolder() + "/.local/state") + "/KorvaneZentrel2";
}

std::string cachesRoot()
{
    return envOr("XDG_CACHE_HOME", homeFolder() + "/.cache");
}

std::string toolPath(const std::string &fixedPath)
{
    std::string root = envOr("KORVANE_TOOL_ROOT", "");
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root + fixedPath;
}

std::string sanitizeFileComponent(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
            out.push_back('_');
        else
            out.push_back(char(c));
    }
    // Trim blanks at both ends; a name made only of dots is never kept.
    auto first = out.find_first_not_of(' ');
    auto last = out.find_last_not_of(' ');
    out = first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
    if (out.find_first_not_of('.') == std::string::npos)
        out.clear();
    return out.empty() ? std::string("unknown") : out;
}

std::string executableDir()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : p.parent_path().string();
}

bool makeFolders(const std::string &path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec);
}

}  // namespace korvane::platform
