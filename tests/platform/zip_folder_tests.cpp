/*
 * Checks platform::zipFolderKeepingParent, which packs a folder into a ZIP whose top entry is the
 * folder itself. The first test builds a tree with an empty subfolder, an empty file, a 3 MiB file
 * and a symbolic link leading outside the tree. It writes the ZIP over an older file and reads it
 * back with readZip to compare entry names, order and contents. The second test checks that a
 * missing source and an unwritable destination both return false with an error text.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/zip_folder.h"
#include "support/test_env.h"

using namespace korvane;
namespace fs = std::filesystem;

namespace {

// One archive entry as readZip sees it; the defaulted comparison checks name and content together.
struct Entry {
    std::string name;
    std::string content;
    bool operator==(const Entry &) const = default;
};

// Returns entries in index order with their contents. An archive that cannot be opened gives an
// empty list, so the caller's size check fails. Each buffer is sized from the stat's uncompressed
// size and filled by one zip_fread. Folder entries have size zero and stay empty, and an entry
// that cannot be opened keeps empty content.
std::vector<Entry> readZip(const std::string &path)
{
    std::vector<Entry> out;
    int code = 0;
    zip_t *z = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!z)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        Entry e{zip_get_name(z, i, 0), {}};
        zip_stat_t st;
        zip_stat_index(z, i, 0, &st);
        if (zip_file_t *f = zip_fopen_index(z, i, 0)) {
            e.content.resize(st.size);
            zip_fread(f, e.content.data(), st.size);
            zip_fclose(f);
        }
        out.push_back(e);
    }
    zip_close(z);
    return out;
}

}  // namespace

TEST(ZipFolder, KeepsTheFolderAsTopEntry)
{
    test::TestEnvironment env;
    const std::string root = env.root() + "/stage/Bundle_2026";
    fs::create_directories(root + "/Logs/Empty");
    fs::create_directories(root + "/Meta");
    test::writeTempFile(root + "/Logs", "session.log", "line 1\nline 2\n");
    test::writeTempFile(root + "/Meta", "ctx.txt", "");
    test::writeTempFile(root, "big.bin", std::string(3 * 1024 * 1024, 'x'));
    test::writeTempFile(env.root(), "secret", "not for the archive");
    // The link leads to a file outside the folder, and the expected list has no Meta/link entry,
    // so the link must be left out.
    fs::create_symlink(env.root() + "/secret", root + "/Meta/link");
    const std::string zipPath = env.root() + "/stage/out.zip";
    // The ZIP's path already holds a file, which the call has to replace.
    test::writeTempFile(env.root() + "/stage", "out.zip", "an older zip");  // replaced

    std::string error;
    ASSERT_TRUE(platform::zipFolderKeepingParent(root, zipPath, &error)) << error;
    // Folder entries end in "/" and carry no content; Logs/Empty gets its own entry although
    // nothing is inside it.
    const std::vector<Entry> want{
        {"Bundle_2026/", ""},
        {"Bundle_2026/Logs/", ""},
        {"Bundle_2026/Logs/Empty/", ""},
        {"Bundle_2026/Meta/", ""},
        {"Bundle_2026/Logs/session.log", "line 1\nline 2\n"},
        {"Bundle_2026/Meta/ctx.txt", ""},
        {"Bundle_2026/big.bin", std::string(3 * 1024 * 1024, 'x')},
    };
    // Folders first, then files, each sorted by name.
    auto got = readZip(zipPath);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name);
        // EXPECT_TRUE on the comparison keeps a failure message to the entry name instead of
        // printing megabytes of content.
        EXPECT_TRUE(got[i].content == want[i].content) << got[i].name;
    }
    // A trailing slash on the folder names the same top entry.
    ASSERT_TRUE(platform::zipFolderKeepingParent(root + "/", zipPath, &error)) << error;
    // With a trailing slash the last path component is empty, yet the top entry still takes the
    // folder's own name.
    EXPECT_EQ(readZip(zipPath).front().name, "Bundle_2026/");
}

TEST(ZipFolder, FailuresLeaveNoZip)
{
    test::TestEnvironment env;
    std::string error;
    EXPECT_FALSE(platform::zipFolderKeepingParent(env.root() + "/missing", env.root() + "/a.zip", &error));
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(env.root() + "/a.zip"));

    // The ZIP's folder is a file: nothing can be written there.
    fs::create_directories(env.root() + "/src");
    test::writeTempFile(env.root() + "/src", "f.txt", "x");
    test::writeTempFile(env.root(), "blocker", "");
    error.clear();
    // The destination's parent path runs through a regular file, so its folder can never be made.
    EXPECT_FALSE(platform::zipFolderKeepingParent(env.root() + "/src", env.root() + "/blocker/a.zip", &error));
    EXPECT_FALSE(error.empty());
}
