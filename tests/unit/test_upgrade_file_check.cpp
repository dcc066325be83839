// The upgrade file dialog's checks of a path, without Qt, on files made in a
// temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "upgrade_file_check.h"

using namespace sorvel;

namespace {

struct Folder {
    std::string path;
    Folder()
    {
        char tmpl[] = "/tmp/sorvel-upgrade-file-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string file(const char *name, size_t bytes)
    {
        const std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
        return p;
    }
};

} // namespace

TEST(UpgradeFileCheck, ProblemsOfAPath)
{
    Folder dir;
    const std::string image = dir.file("gw-1.0.8.frm", 4096);
    const std::string empty = dir.file("empty.rom", 0);
    struct Case {
        const char *name;
        std::string path;
        FileProblem problem;
        uint64_t size;
    };
    const Case cases[] = {
        {"a firmware file", image, FileProblem::none, 4096},
        {"nothing typed", "", FileProblem::empty_path, 0},
        {"no such file", dir.path + "/missing.rom", FileProblem::missing, 0},
        {"a folder", dir.path, FileProblem::not_a_file, 0},
        {"an empty file", empty, FileProblem::empty_file, 0},
    };
    for (const Case &c : cases) {
        const UpgradeFileFacts f = upgrade_file_facts(c.path);
        EXPECT_EQ(f.problem, c.problem) << c.name;
        if (c.problem == FileProblem::none || c.problem == FileProblem::empty_file) {
            EXPECT_EQ(f.size, c.size) << c.name;
        }
    }
    EXPECT_NE(upgrade_file_facts(image).modified, 0);
}

TEST(UpgradeFileCheck, UnreadableFile)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    Folder dir;
    const std::string locked = dir.file("locked.rom", 16);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    EXPECT_EQ(upgrade_file_facts(locked).problem, FileProblem::unreadable);
}

TEST(UpgradeFileCheck, SizeInFull)
{
    const std::pair<uint64_t, const char *> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1,023 bytes"},
        {1024, "1,024 bytes (1.0 KiB)"},
        {33981234, "33,981,234 bytes (32.4 MiB)"},
        {5368709120ull, "5,368,709,120 bytes (5.0 GiB)"},
    };
    for (const auto &[size, text] : cases)
        EXPECT_EQ(file_size_text(size), text) << size;
}
