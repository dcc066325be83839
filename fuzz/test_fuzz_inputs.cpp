// Replays every kept fuzz input, seeds and crash regressions alike, through
// its target's body in the ordinary build, so that each is checked by every
// compiler and sanitizer the test suite runs under.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_in(const fs::path &dir)
{
    std::vector<fs::path> out;
    if (!fs::is_directory(dir))
        return out;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
            out.push_back(e.path());
    return out;
}

std::vector<uint8_t> read_all(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class FuzzInputs : public ::testing::TestWithParam<fuzz::Target> {};

void replay(const fuzz::Target &t, const std::vector<fs::path> &files)
{
    for (const fs::path &p : files) {
        const std::vector<uint8_t> bytes = read_all(p);
        const char *broken = t.body(bytes.data(), bytes.size());
        EXPECT_EQ(broken, nullptr) << p << ": " << broken;
    }
}

TEST_P(FuzzInputs, SeedsKeepEveryRule)
{
    const auto files = files_in(fs::path(SORVEL_FUZZ_DIR) / "corpus" / GetParam().name);
    ASSERT_FALSE(files.empty()) << "no seed inputs for " << GetParam().name;
    replay(GetParam(), files);
}

TEST_P(FuzzInputs, CrashRegressionsKeepEveryRule)
{
    replay(GetParam(), files_in(fs::path(SORVEL_FUZZ_DIR) / "regressions" / GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(, FuzzInputs, ::testing::ValuesIn(fuzz::kTargets),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
