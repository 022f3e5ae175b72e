// Zips a folder into a ZIP file with the folder itself as the top entry
// ("Bundle/…", as `ditto -c -k --keepParent` does). Files are streamed from
// disk, never held in memory. Plain C++ on libzip.
#pragma once

#include <string>

namespace korvane::platform {

// Writes `zipPath` (replacing a file there) holding `folder` and everything
// below it under the folder's own name; only files and folders are stored
// (symbolic links and other entries are left out).
// False with a reason in `error` when the folder cannot be read or the ZIP
// cannot be written; a failed ZIP is not left behind.
bool zipFolderKeepingParent(const std::string &folder, const std::string &zipPath, std::string *error);

}  // namespace korvane::platform
