// Where the system keeps and finds its files.
#pragma once

#include <string>

namespace korvane::platform {

// The environment variable, or `fallback` when unset or empty.
std::string envOr(const char *name, const std::string &fallback);

// The user's home folder ($HOME, else the password database).
std::string homeFolder();

// Root of everything kept under the logs folder:
// $XDG_STATE_HOME/KorvaneZentrel2 (default ~/.local/state/KorvaneZentrel2).
std::string logsRoot();

// The user's caches folder: $XDG_CACHE_HOME (default ~/.cache).
std::string cachesRoot();

// A fixed tool path as the system names it ("/usr/local/bin/itdt-base/itdt"),
// looked up below $KORVANE_TOOL_ROOT when that is set.
std::string toolPath(const std::string &fixedPath);

// Makes outside text (serial numbers, barcodes, volume names, file names from
// URLs) safe as one file or folder name component: no '/', no '\\', no control
// characters, never "." or ".."; an empty result becomes "unknown".
std::string sanitizeFileComponent(const std::string &text);

// The folder of the running executable.
std::string executableDir();

// Creates the folder and its parents; true when it exists afterwards.
bool makeFolders(const std::string &path);

}  // namespace korvane::platform
