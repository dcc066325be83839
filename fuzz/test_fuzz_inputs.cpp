// Replays every kept fuzz input, seeds and crash regressions alike, through
// its target's body in the ordinary build, so that each is checked by every
// compiler and sanitizer the test suite runs under.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace fuzz {
// Names the target in test names instead of printing its bytes.
void PrintTo(const Target &t, std::ostream *os) { *os << t.name; }
} // namespace fuzz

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

TEST_P(FuzzInputs, KeptInputsKeepEveryRule)
{
    const fs::path dir(SORVEL_FUZZ_DIR);
    std::vector<fs::path> files = files_in(dir / "corpus" / GetParam().name);
    ASSERT_FALSE(files.empty()) << "no seed inputs for " << GetParam().name;
    for (const fs::path &p : files_in(dir / "regressions" / GetParam().name))
        files.push_back(p);
    for (const fs::path &p : files) {
        const std::vector<uint8_t> bytes = read_all(p);
        const char *broken = GetParam().body(bytes.data(), bytes.size());
        EXPECT_EQ(broken, nullptr) << p << ": " << broken;
    }
}

INSTANTIATE_TEST_SUITE_P(, FuzzInputs, ::testing::ValuesIn(fuzz::kTargets),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
