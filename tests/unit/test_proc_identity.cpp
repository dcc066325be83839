// The writer identity: the start time and real uid read from /proc, and the
// liveness of a route's writer, which a later process with the same id must
// not take over.
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "vksock/proc_identity.h"
#include "vksock/reach_apply.h"

using namespace vuve;

namespace {

TEST(ProcStat, StartTimeIsTheTwentySecondField)
{
    // Fields 3..21 are numbers 3..21 here, so a parser that counts from the
    // wrong place returns one of them.
    std::string tail;
    for (int f = 3; f <= 21; ++f) {
        tail += ' ';   // appended apart: GCC 12 at -O3 warns on a literal prepended to a string
        tail += std::to_string(f);
    }
    tail += " 987654321 23 24\n";
    EXPECT_EQ(parse_stat_start(std::string("42 (sh)") + tail), 987654321u);
    // A command name may hold spaces and parentheses: ") 9 9 (" must not
    // shift the fields.
    EXPECT_EQ(parse_stat_start(std::string("42 (a) 9 9 (b)") + tail), 987654321u);
    EXPECT_EQ(parse_stat_start("42 (sh) 3 4 5"), std::nullopt) << "too few fields";
    EXPECT_EQ(parse_stat_start(std::string("42 sh") + tail), std::nullopt) << "no command name";
    std::string bad = std::string("42 (sh)") + tail;
    bad.replace(bad.find("987654321"), 9, "98765x321");
    EXPECT_EQ(parse_stat_start(bad), std::nullopt);
}

TEST(ProcStatus, RealUidIsTheFirstUidColumn)
{
    EXPECT_EQ(parse_status_real_uid("Name:\tsh\nUid:\t1000\t0\t0\t0\nGid:\t5\t5\t5\t5\n"), 1000u);
    EXPECT_EQ(parse_status_real_uid("Name:\tsh\nGid:\t5\t5\t5\t5\n"), std::nullopt);
    EXPECT_EQ(parse_status_real_uid("Uid:\t\n"), std::nullopt);
}

TEST(ProcIdentity, OwnIdentityMatchesTheRunningProcess)
{
    std::optional<ProcIdentity> me = own_identity();
    ASSERT_TRUE(me);
    EXPECT_EQ(me->pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(me->real_uid, static_cast<uint32_t>(getuid()));
    EXPECT_GT(me->start_ticks, 0u);
}

// A marked route names its writer by id and start; the same id with another
// start is a later process, and the entry is stale.
TEST(ReachWriterAlive, SameIdWithAnotherStartIsNotTheWriter)
{
    std::optional<ReachWriter> me = own_writer();
    ASSERT_TRUE(me);
    HostRoute r = reach_route(0x0101010a, 4, 0x0102000c, kReachTableBase + me->uid, me->pid,
                              me->realm);
    EXPECT_TRUE(writer_alive(r));
    r.realm = me->realm + 1;
    EXPECT_FALSE(writer_alive(r));
    r.realm = 0;
    EXPECT_TRUE(writer_alive(r)) << "a route without a start is judged by its id alone";
    r.priority = 0;
    EXPECT_FALSE(writer_alive(r));
    EXPECT_NE(reach_writer_realm(0x100000000ull), 0u) << "zero means no start is named";
    EXPECT_EQ(reach_writer_realm(0x1234567890ull), 0x34567890u);
}

} // namespace
