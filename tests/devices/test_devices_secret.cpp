// Memory for passwords: every buffer that holds one lies in pages that a core
// dump leaves out, is zero when handed out and is wiped when it goes; the
// device record's password and a login job's text live there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ds_types.h"
#include "secret_buffer.h"

using namespace sorvel;

namespace {

// The VmFlags of the mapping that holds p, from /proc/self/smaps ("" when
// no mapping holds it).
std::string vm_flags_of(const void *p)
{
    const auto addr = reinterpret_cast<uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
            inside = addr >= lo && addr < hi;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line.substr(8);
    }
    return "";
}

bool excluded_from_dumps(const void *p)
{
    std::istringstream flags(vm_flags_of(p));
    std::string f;
    while (flags >> f) {
        if (f == "dd")
            return true;
    }
    return false;
}

bool all_zero(const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

} // namespace

TEST(SecretBuffer, SmallAndLargeBuffersAreLeftOutOfDumps)
{
    for (size_t size : {size_t{1}, size_t{16}, SecretBuffer::kSlotSize, SecretBuffer::kSlotSize + 1,
                        size_t{4096}, size_t{10000}}) {
        SCOPED_TRACE(size);
        SecretBuffer b(size);
        ASSERT_EQ(b.size(), size);
        EXPECT_TRUE(b.dump_excluded());
        EXPECT_TRUE(excluded_from_dumps(b.data()));
        EXPECT_TRUE(excluded_from_dumps(b.data() + size - 1));
        EXPECT_TRUE(all_zero(b.data(), size));
    }
    // An ordinary heap block is not: the check above can fail.
    auto heap = std::make_unique<char[]>(64);
    EXPECT_FALSE(excluded_from_dumps(heap.get()));
}

TEST(SecretBuffer, BuffersDoNotOverlapAndAreWipedWhenTheyGo)
{
    std::vector<std::unique_ptr<SecretBuffer>> many;
    // More than one page of slots.
    for (int i = 0; i < 80; ++i) {
        many.push_back(std::make_unique<SecretBuffer>(SecretBuffer::kSlotSize));
        std::memset(many.back()->data(), 'A' + i % 26, SecretBuffer::kSlotSize);
    }
    for (int i = 0; i < 80; ++i) {
        const std::string want(SecretBuffer::kSlotSize, static_cast<char>('A' + i % 26));
        EXPECT_EQ(std::string(many[i]->data(), SecretBuffer::kSlotSize), want) << i;
    }
    // The pool keeps its pages: a slot given back can be read and is zero.
    const char *gone = many[5]->data();
    many[5].reset();
    EXPECT_TRUE(all_zero(gone, SecretBuffer::kSlotSize));
    // Taken again, it comes back zero-filled.
    SecretBuffer again(8);
    EXPECT_TRUE(all_zero(again.data(), 8));

    SecretBuffer b(32);
    std::memcpy(b.data(), "s3cret", 6);
    b.wipe();
    EXPECT_TRUE(all_zero(b.data(), 32));
}

TEST(SecretBuffer, RecordPasswordAndLoginTextLiveThere)
{
    _DSONEINFO d;
    ds_set_password(d, "0123456789abcdefXYZ");   // only 16 bytes are kept
    EXPECT_TRUE(excluded_from_dumps(d.password.data()));
    char pw[kPasswordLen + 1];
    ds_password(d, pw);
    EXPECT_STREQ(pw, "0123456789abcdef");
    ds_set_password(d, "ab");   // a shorter one leaves nothing of the longer
    ds_password(d, pw);
    EXPECT_STREQ(pw, "ab");

    JobArgs args = job_password("s3cret-password");
    const char *text = args.password->c_str();
    EXPECT_STREQ(text, "s3cret-password");
    EXPECT_TRUE(excluded_from_dumps(text));
    args = JobArgs();   // the last reference wipes the text
    EXPECT_TRUE(all_zero(text, JobText::kMax + 1));
}
