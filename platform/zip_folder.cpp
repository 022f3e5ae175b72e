/*
 * Packs a folder and everything below it into a ZIP file, under the folder's own name, using
 * libzip. The whole tree is listed and sorted before the archive is created, so a tree that cannot
 * be read produces no ZIP at all. Folders are added before files, and file contents are only read
 * and compressed when the archive is closed. Every failure after the archive is opened discards it
 * and deletes the partial file, reporting the reason through the optional error string.
 */
#include "platform/zip_folder.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace korvane::platform {

namespace {

std::string zipError(zip_t *archive)
{
    // Falls back to fixed text when libzip gives no message.
    const char *text = zip_strerror(archive);
    return text ? text : "unknown libzip error";
}

}  // namespace

bool zipFolderKeepingParent(const std::string &folder, const std::string &zipPath, std::string *error)
{
    auto fail = [&](const std::string &reason) {
        if (error)
            *error = reason;
        return false;
    };
    std::error_code ec;
    const fs::path root = fs::path(folder).lexically_normal();
    // A path with a trailing slash has an empty filename after normalising: "Bundle/" takes
    // "Bundle" from its parent path instead.
    const fs::path top = root.has_filename() ? root.filename() : root.parent_path().filename();
    if (!fs::is_directory(root, ec) || top.empty())
        return fail(folder + ": not a folder");

    // Collect first, in a stable order, so a failure to read the tree leaves no ZIP at all.
    std::vector<std::pair<std::string, fs::path>> folders{{top.string() + "/", root}};
    std::vector<std::pair<std::string, fs::path>> files;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    if (ec)
        return fail(folder + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec)
            return fail(folder + ": " + ec.message());
        // Entry names are the top folder plus the path below the root, with forward slashes, so
        // "Bundle/sub/a.txt" on every platform.
        const fs::path rel = it->path().lexically_relative(root);
        const std::string name = (top / rel).generic_string();
        // Links are left out: a link in a copied folder must not carry the
        // content of whatever it names elsewhere into the archive.
        const fs::file_status status = it->symlink_status(ec);
        if (fs::is_directory(status))
            folders.emplace_back(name + "/", it->path());
        else if (fs::is_regular_file(status))
            files.emplace_back(name, it->path());
    }
    // Sorting by name puts "Bundle/" before "Bundle/sub/", so every parent folder is added before
    // its children and the archive order does not depend on directory listing order.
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());

    // An existing file is removed first; a missing one only sets ec, which is not checked.
    fs::remove(zipPath, ec);
    int code = 0;
    zip_t *archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_t err;
        // No archive exists yet to ask for a message, so the text is built from the error code
        // zip_open returned.
        zip_error_init_with_code(&err, code);
        const std::string reason = zipPath + ": " + zip_error_strerror(&err);
        zip_error_fini(&err);
        return fail(reason);
    }
    auto abandon = [&](const std::string &reason) {
        zip_discard(archive);
        std::error_code ignored;
        fs::remove(zipPath, ignored);
        return fail(reason);
    };
    for (const auto &[name, path] : folders)
        if (zip_dir_add(archive, name.substr(0, name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8) < 0)
            return abandon(name + ": " + zipError(archive));
    for (const auto &[name, path] : files) {
        zip_source_t *source = zip_source_file(archive, path.c_str(), 0, -1);
        if (!source)
            return abandon(path.string() + ": " + zipError(archive));
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            // libzip does not take the source when zip_file_add fails, so it must be freed here.
            zip_source_free(source);
            return abandon(name + ": " + zipError(archive));
        }
    }
    // The files are read and compressed here, one after the other.
    if (zip_close(archive) < 0)
        return abandon(zipPath + ": " + zipError(archive));
    return true;
}

}  // namespace korvane::platform
