// One device worker running steps against the scripted library: the opening
// rule, every step code and its effect on the device record, the progress
// callback, cancelled jobs, the settle wait and the restart check.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "dsthread.h"
#include "fake_api.h"
#include "op_log.h"

namespace sorvel {
namespace {

using test::Call;
using test::FakeApi;
using test::ip;

constexpr uint32_t kSeparateNetmask = 0x00040000;

class Worker : public ::testing::Test {
protected:
    void SetUp() override
    {
        d.info = test::make_dev("127.0.0.2", 0x11, 0x0001);
        d.transmit_wait = 20000;
        d.flash_wait = 45000;
        ctx.api = &api;
        ctx.work = &work;
        worker = std::make_unique<Tdsthread>(&d, ctx);
    }

    // Marks the record open on handle 7 without a library call.
    void opened(uint16_t more = 0)
    {
        d.handle = 7;
        d.flags.store(static_cast<uint16_t>(DSF_OPEN | more));
    }
    void set_password(const char *pw)
    {
        ds_set_password(d, pw);
    }
    std::string password()
    {
        char pw[kPasswordLen + 1];
        ds_password(d, pw);
        return pw;
    }
    uint16_t flags() const { return d.flags.load(); }

    FakeApi api;
    _DSONEINFO d;
    _DSONEINFO work;
    WorkerContext ctx;
    std::unique_ptr<Tdsthread> worker;
};

// ---- opening ------------------------------------------------------------------

TEST_F(Worker, StepOnClosedRecordOpensFirst)
{
    EXPECT_EQ(worker->run_step(DS_STEP_LOCATE, 1), VUVE_OK);
    auto log = api.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].op, "open");
    EXPECT_EQ(log[0].a, ip("127.0.0.2"));
    EXPECT_EQ(log[1].op, "set_callback");
    EXPECT_EQ(log[1].handle, 0);
    EXPECT_EQ(log[2].op, "locate");
    EXPECT_EQ(log[2].handle, 0);
    EXPECT_EQ(log[2].a, 1);
    EXPECT_EQ(flags(), DSF_OPEN);
    EXPECT_EQ(d.handle, 0);
}

TEST_F(Worker, FailedOpenEndsStepAndNextStepRetries)
{
    api.script("open", {VUVE_ERR_FULL});
    EXPECT_EQ(worker->run_step(DS_STEP_LOAD_CONFIG, 0), VUVE_ERR_FAIL);
    EXPECT_EQ(api.ops(), (std::vector<std::string>{"open"}));
    EXPECT_EQ(flags(), DSF_OPEN_FAILED);
    EXPECT_EQ(d.handle, -1);

    api.clear_log();
    EXPECT_EQ(worker->run_step(DS_STEP_LOCATE, 0), VUVE_OK);
    EXPECT_EQ(api.ops(), (std::vector<std::string>{"open", "set_callback", "locate"}));
    EXPECT_EQ(flags(), DSF_OPEN);
}

TEST_F(Worker, OpenFailedFlagReopensEvenWhenOpen)
{
    d.handle = 3;
    d.flags.store(DSF_OPEN_FAILED);
    EXPECT_EQ(worker->run_step(DS_STEP_OPEN, 0), VUVE_OK);   // opened first, then "already open"
    EXPECT_EQ(api.count("open"), 1);
    EXPECT_EQ(flags(), DSF_OPEN);
}

TEST_F(Worker, OpenStepWithNewAddress)
{
    EXPECT_EQ(worker->run_step(DS_STEP_OPEN, ip("127.0.0.9")), VUVE_OK);
    auto log = api.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].op, "open");
    EXPECT_EQ(log[0].a, ip("127.0.0.9"));
    _DSDEVICE info = ds_info(d);
    EXPECT_EQ(info.ip1, ip("127.0.0.9"));
    EXPECT_EQ(info.ip1_reported, ip("127.0.0.9"));
    EXPECT_EQ(flags(), DSF_OPEN);

    // Already open: nothing is sent, the address stays.
    api.clear_log();
    EXPECT_EQ(worker->run_step(DS_STEP_OPEN, ip("127.0.0.10")), VUVE_OK);
    EXPECT_TRUE(api.log().empty());
    EXPECT_EQ(ds_info(d).ip1, ip("127.0.0.9"));
}

TEST_F(Worker, OpenStepFailureReturnsLibraryCode)
{
    api.script("open", {VUVE_ERR_NOMEM});
    EXPECT_EQ(worker->run_step(DS_STEP_OPEN, 0), VUVE_ERR_NOMEM);
    EXPECT_EQ(flags(), DSF_OPEN_FAILED);
    EXPECT_EQ(api.count("close"), 0);   // no slot was taken, none is closed
}

TEST_F(Worker, CloseStepClosesOnceAndForgetsTheHandle)
{
    opened(DSF_LOGGED_IN);
    EXPECT_EQ(worker->run_step(DS_STEP_CLOSE, 0), VUVE_OK);
    auto log = api.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, "close");
    EXPECT_EQ(log[0].handle, 7);
    // The connection went with the handle.
    EXPECT_EQ(flags(), 0);
    EXPECT_EQ(d.handle, -1);

    // On the closed record the step opens first, as every step does, and
    // closes the new handle; slot 7, which may belong to another device by
    // now, is never closed again.
    api.clear_log();
    EXPECT_EQ(worker->run_step(DS_STEP_CLOSE, 0), VUVE_OK);
    auto again = api.log();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].op, "open");
    EXPECT_EQ(again[2].op, "close");
    EXPECT_EQ(again[2].handle, 0);
}

// ---- progress callback ---------------------------------------------------------

TEST_F(Worker, ProgressCallbackRecordsAndBreaks)
{
    opened();
    ASSERT_EQ(worker->run_step(DS_STEP_SET_CALLBACK, 0), VUVE_OK);
    EXPECT_EQ(api.log().back().op, "set_callback");

    EXPECT_EQ(api.progress(7, VUVE_PROGRESS_FIRMWARE, VUVE_PHASE_SENDING, 40), 1);
    EXPECT_EQ(d.progress_code.load(), VUVE_PROGRESS_FIRMWARE);
    EXPECT_EQ(d.progress_phase.load(), 20);
    EXPECT_EQ(d.progress_percent.load(), 40);

    d.user_break.store(1);
    EXPECT_EQ(api.progress(7, 5, 40, 90), 0);
    EXPECT_EQ(d.user_break.load(), 0);    // consumed
    EXPECT_EQ(api.progress(7, 5, 40, 95), 1);

    EXPECT_EQ(ds_progress_callback(1, 2, 3, nullptr), 1);
}

// Every handle the worker opens reports to the record, also one opened
// again before a step after the previous handle was closed (as an address
// change ends): its transfer shows progress and stops when it is cancelled.
TEST_F(Worker, AHandleOpenedAgainReportsProgressAndStopsOnCancel)
{
    EXPECT_EQ(worker->run_step(DS_STEP_OPEN, 0), VUVE_OK);
    EXPECT_EQ(worker->run_step(DS_STEP_CLOSE, 0), VUVE_OK);
    api.clear_log();
    std::vector<int32_t> answers;
    api.hook("upgrade_image", [&](const Call &c) {
        answers.push_back(api.progress(c.handle, VUVE_PROGRESS_FIRMWARE, VUVE_PHASE_SENDING, 30));
        d.user_break.store(1);   // Cancel, as the dispatcher asks for it
        answers.push_back(api.progress(c.handle, VUVE_PROGRESS_FIRMWARE, VUVE_PHASE_SENDING, 31));
        return answers.back() == 0 ? VUVE_ERR_CANCELLED : VUVE_OK;
    });
    EXPECT_EQ(worker->run_step(DS_STEP_UPGRADE_IMAGE, 0, job_file("/tmp/new.frm")),
              VUVE_ERR_CANCELLED);
    EXPECT_EQ(answers, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(d.progress_code.load(), VUVE_PROGRESS_FIRMWARE);
    EXPECT_EQ(d.progress_percent.load(), 31);
    const auto log = api.log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].op, "open");
    EXPECT_EQ(log[1].op, "set_callback");
    EXPECT_EQ(log[1].handle, d.handle);
}

// A handle that could not take the callback could neither show nor stop a
// transfer: the open fails and its slot is given back.
TEST_F(Worker, AHandleWithoutItsCallbackIsNotUsed)
{
    api.script("set_callback", {VUVE_ERR_PARAM});
    EXPECT_EQ(worker->run_step(DS_STEP_UPGRADE_FIRMWARE, 0, job_file("/tmp/fw.rom")),
              VUVE_ERR_FAIL);
    EXPECT_EQ(api.ops(), (std::vector<std::string>{"open", "set_callback", "close"}));
    EXPECT_EQ(api.log()[2].handle, 0);
    EXPECT_EQ(flags(), DSF_OPEN_FAILED);
    EXPECT_EQ(d.handle, -1);
}

TEST_F(Worker, StepStartClearsBreakAndProgress)
{
    opened();
    d.user_break.store(1);
    d.progress_code.store(9);
    d.progress_phase.store(40);
    d.progress_percent.store(77);
    ASSERT_EQ(worker->run_step(DS_STEP_LOCATE, 0), VUVE_OK);
    EXPECT_EQ(d.user_break.load(), 0);
    EXPECT_EQ(d.progress_code.load(), 0);
    EXPECT_EQ(d.progress_phase.load(), 0);
    EXPECT_EQ(d.progress_percent.load(), 0);
}

// ---- load configuration (22) -----------------------------------------------------

TEST_F(Worker, LoadConfigThroughIpSettings)
{
    opened(DSF_PW_ACCEPTED | DSF_PROTECTED);
    set_password("secret");
    api.status.flags = 0x0000;
    api.status.serial = 4242;
    api.entry.netmask = ip("255.255.255.0");
    api.entry.gateway = ip("127.0.0.1");
    EXPECT_EQ(worker->run_step(DS_STEP_LOAD_CONFIG, 0), VUVE_OK);
    EXPECT_EQ(api.ops(), (std::vector<std::string>{"get_status", "get_ip_settings"}));
    EXPECT_EQ(api.log()[1].a, 2);   // asks for two entries
    EXPECT_EQ(d.serial_no, 4242u);
    EXPECT_EQ(d.netmask, ip("255.255.255.0"));
    EXPECT_EQ(d.gateway, ip("127.0.0.1"));
    // Unprotected now: the accepted password is forgotten.
    EXPECT_EQ(flags(), DSF_OPEN);
    EXPECT_EQ(password(), "");
}

TEST_F(Worker, LoadConfigThroughNetmaskAndGateway)
{
    api.add_model(0x0001, {kSeparateNetmask});
    opened();
    api.status.flags = 0x0001;
    api.netmask = ip("255.255.0.0");
    api.gateway = ip("127.0.0.254");
    EXPECT_EQ(worker->run_step(DS_STEP_LOAD_CONFIG, 0), VUVE_OK);
    auto log = api.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].op, "get_netmask");
    EXPECT_EQ(log[1].a, 255);
    EXPECT_EQ(log[2].op, "get_gateway");
    EXPECT_EQ(log[2].a, 255);
    EXPECT_EQ(d.netmask, ip("255.255.0.0"));
    EXPECT_EQ(d.gateway, ip("127.0.0.254"));
    EXPECT_EQ(flags(), DSF_OPEN | DSF_PROTECTED);
}

struct LoadFailCase {
    const char *failing;
    bool separate;
    std::vector<std::string> ops;
};

class LoadConfigFailure : public Worker, public ::testing::WithParamInterface<LoadFailCase> {};

TEST_P(LoadConfigFailure, StopsAtFirstFailureAndKeepsPassword)
{
    const LoadFailCase &c = GetParam();
    if (c.separate)
        api.add_model(0x0001, {kSeparateNetmask});
    opened(DSF_PW_ACCEPTED | DSF_PROTECTED);
    set_password("pw");
    d.netmask = 1;
    d.gateway = 2;
    api.status.flags = 0;   // unprotected, but the step fails before that counts
    api.script(c.failing, {VUVE_ERR_TIMEOUT});
    EXPECT_EQ(worker->run_step(DS_STEP_LOAD_CONFIG, 0), VUVE_ERR_TIMEOUT);
    EXPECT_EQ(api.ops(), c.ops);
    EXPECT_EQ(password(), "pw");
    EXPECT_TRUE(ds_has_flags(d, DSF_PW_ACCEPTED));
    EXPECT_EQ(d.gateway, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadConfigFailure,
    ::testing::Values(
        LoadFailCase{"get_status", false, {"get_status"}},
        LoadFailCase{"get_ip_settings", false, {"get_status", "get_ip_settings"}},
        LoadFailCase{"get_netmask", true, {"get_status", "get_netmask"}},
        LoadFailCase{"get_gateway", true, {"get_status", "get_netmask", "get_gateway"}}));

// ---- reads ------------------------------------------------------------------------

TEST_F(Worker, FirmwareInfoAndAclFillTheRecordOnlyOnSuccess)
{
    opened();
    api.fw[0] = 1;
    std::memcpy(api.fw + 4, "FW-NAME", 7);
    EXPECT_EQ(worker->run_step(DS_STEP_FIRMWARE_INFO, 0), VUVE_OK);
    EXPECT_EQ(std::memcmp(d.fw_info, api.fw, 48), 0);

    api.acl_enabled = 1;
    api.acl[0] = {1, ip("127.0.0.5"), ip("255.255.255.255")};
    EXPECT_EQ(worker->run_step(DS_STEP_GET_ACL, 2), VUVE_OK);
    EXPECT_EQ(api.log().back().a, 2);   // the list index
    EXPECT_EQ(d.acl_enabled, 1);
    EXPECT_EQ(d.acl[0].ip, ip("127.0.0.5"));

    api.acl[0].ip = ip("127.0.0.6");
    api.fw[0] = 9;
    api.script("get_acl", {VUVE_ERR_TIMEOUT});
    api.script("get_firmware_info", {VUVE_ERR_TIMEOUT});
    EXPECT_EQ(worker->run_step(DS_STEP_GET_ACL, 0), VUVE_ERR_TIMEOUT);
    EXPECT_EQ(worker->run_step(DS_STEP_FIRMWARE_INFO, 0), VUVE_ERR_TIMEOUT);
    EXPECT_EQ(d.acl[0].ip, ip("127.0.0.5"));
    EXPECT_EQ(d.fw_info[0], 1);
}

// A legacy device's list: the first read's used entries, and when all 16 are
// used, entry by entry from 17 up to the first free one or the 40th.
struct LegacyReadCase {
    size_t rules;                          // used entries on the device
    std::vector<int64_t> indexes;          // the reads, by index
};

class LegacyAclRead : public Worker, public ::testing::WithParamInterface<LegacyReadCase> {};

TEST_P(LegacyAclRead, ReadsEveryUsedEntryOnce)
{
    const LegacyReadCase &c = GetParam();
    opened();
    for (size_t i = 0; i < c.rules; ++i)
        api.legacy_table.push_back({1, ip("127.0.1.0") + htonl(static_cast<uint32_t>(i + 1)),
                                    ip("255.255.255.255")});
    api.acl_enabled = 1;
    EXPECT_EQ(worker->run_step(DS_STEP_GET_LEGACY_ACL, 0), VUVE_OK);
    std::vector<int64_t> indexes;
    for (const Call &call : api.log())
        indexes.push_back(call.a);
    EXPECT_EQ(indexes, c.indexes);
    ASSERT_EQ(d.legacy_acl_count, static_cast<int32_t>(c.rules));
    for (size_t i = 0; i < c.rules; ++i)
        EXPECT_EQ(d.legacy_acl[i].ip, api.legacy_table[i].ip) << i;
    for (size_t i = c.rules; i < static_cast<size_t>(kLegacyAclItems); ++i)
        EXPECT_EQ(d.legacy_acl[i].ip, 0u) << i;
    // The framed list holds the first read, as a read of the framed form gives it.
    EXPECT_EQ(d.acl[0].ip, api.legacy_table[0].ip);
    EXPECT_EQ(d.acl[15].ip, c.rules >= 16 ? api.legacy_table[15].ip : 0u);
    EXPECT_EQ(d.acl_enabled, 1);
}

std::vector<int64_t> reads_up_to(int64_t last)
{
    std::vector<int64_t> r = {0};
    for (int64_t i = 17; i <= last; ++i)
        r.push_back(i);
    return r;
}

INSTANTIATE_TEST_SUITE_P(Cases, LegacyAclRead,
                         ::testing::Values(LegacyReadCase{1, {0}}, LegacyReadCase{16, reads_up_to(17)},
                                           LegacyReadCase{17, reads_up_to(18)},
                                           LegacyReadCase{39, reads_up_to(40)},
                                           LegacyReadCase{40, reads_up_to(40)}));

TEST_F(Worker, LegacyAclReadCutOffLeavesTheRecord)
{
    opened();
    for (uint32_t i = 0; i < 20; ++i)
        api.legacy_table.push_back({1, ip("127.0.2.0") + htonl(i + 1), ip("255.255.255.255")});
    d.legacy_acl_count = 2;
    d.legacy_acl[0].ip = ip("127.0.0.9");
    d.acl[0].ip = ip("127.0.0.9");
    api.script("get_acl", {VUVE_OK, VUVE_OK, VUVE_ERR_TIMEOUT});
    EXPECT_EQ(worker->run_step(DS_STEP_GET_LEGACY_ACL, 0), VUVE_ERR_TIMEOUT);
    EXPECT_EQ(api.log().size(), 3u);   // the first read, 17, then 18 timed out
    EXPECT_EQ(d.legacy_acl_count, 2);
    EXPECT_EQ(d.legacy_acl[0].ip, ip("127.0.0.9"));
    EXPECT_EQ(d.acl[0].ip, ip("127.0.0.9"));
}

// A legacy device's whole list goes out in one request: the work record's
// used entries, as many as it holds, byte for byte.
class LegacyAclWrite : public Worker, public ::testing::WithParamInterface<int32_t> {};

TEST_P(LegacyAclWrite, SendsTheWorkRecordsWholeList)
{
    const int32_t rules = GetParam();
    opened(DSF_LOGGED_IN);
    for (int32_t i = 0; i < kLegacyAclItems; ++i) {
        // Entries past the count are left over from before: never sent.
        work.legacy_acl[i] = {static_cast<uint32_t>(i + 1),
                              ip("127.0.3.0") + htonl(static_cast<uint32_t>(i + 1)),
                              ip("255.255.255.255")};
    }
    work.legacy_acl_count = rules;
    EXPECT_EQ(worker->run_step(DS_STEP_SET_LEGACY_ACL, 0), VUVE_OK);
    const auto log = api.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, "set_legacy_acl");
    EXPECT_EQ(log[0].handle, 7);
    EXPECT_EQ(log[0].a, rules);
    EXPECT_EQ(log[0].text, std::string(reinterpret_cast<const char *>(work.legacy_acl),
                                       static_cast<size_t>(rules) * sizeof(_DSACLITEM)));
}

INSTANTIATE_TEST_SUITE_P(Counts, LegacyAclWrite, ::testing::Values(0, 1, 16, 17, 40));

TEST_F(Worker, LegacyAclWriteRefusedKeepsTheSession)
{
    opened(DSF_LOGGED_IN);
    work.legacy_acl_count = 2;
    api.script("set_legacy_acl", {VUVE_ERR_PARAM});
    EXPECT_EQ(worker->run_step(DS_STEP_SET_LEGACY_ACL, 0), VUVE_ERR_PARAM);
    EXPECT_EQ(api.count("set_legacy_acl"), 1);
    EXPECT_TRUE(ds_has_flags(d, DSF_LOGGED_IN));
}

// ---- login / logout ------------------------------------------------------------------

TEST_F(Worker, LoginWhenLoggedInSendsNothing)
{
    opened(DSF_LOGGED_IN);
    EXPECT_EQ(worker->run_step(DS_STEP_LOGIN, 0, job_password("pw")), VUVE_OK);
    EXPECT_TRUE(api.log().empty());
}

struct LoginCase {
    const char *name;
    uint16_t before;          // flags besides DSF_OPEN
    const char *stored;       // password in the record before
    const char *given;        // text of the step, or nullptr for none
    int32_t library;          // what login answers
    bool sent;                // login reached the library
    const char *sent_text;
    int32_t result;
    uint16_t after;           // flags besides DSF_OPEN
    const char *stored_after;
};

class Login : public Worker, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(Login, FlagsAndPassword)
{
    const LoginCase &c = GetParam();
    opened(c.before);
    set_password(c.stored);
    api.script("login", {c.library});
    EXPECT_EQ(worker->run_step(DS_STEP_LOGIN, 0, c.given ? job_password(c.given) : JobArgs()), c.result);
    auto log = api.log();
    if (c.sent) {
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].op, "login");
        EXPECT_EQ(log[0].text, c.sent_text);
    } else {
        EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(flags(), DSF_OPEN | c.after);
    EXPECT_EQ(password(), c.stored_after);
}

const char k16[] = "0123456789abcdef";
const char k17[] = "0123456789abcdefg";

INSTANTIATE_TEST_SUITE_P(
    Cases, Login,
    ::testing::Values(
        LoginCase{"GivenPassword", 0, "", "secret", VUVE_OK, true, "secret", VUVE_OK,
                  DSF_LOGGED_IN | DSF_PROTECTED | DSF_PW_ACCEPTED, "secret"},
        // Protection goes; the accepted mark is left as it was (it means
        // nothing without DSF_PROTECTED).
        LoginCase{"GivenEmpty", DSF_PROTECTED | DSF_PW_ACCEPTED, "old", "", VUVE_OK, true, "",
                  VUVE_OK, DSF_LOGGED_IN | DSF_PW_ACCEPTED, ""},
        LoginCase{"StoredPassword", DSF_PROTECTED, "kept", nullptr, VUVE_OK, true, "kept",
                  VUVE_OK, DSF_LOGGED_IN | DSF_PROTECTED | DSF_PW_ACCEPTED, "kept"},
        LoginCase{"StoredSixteen", DSF_PROTECTED, k16, nullptr, VUVE_OK, true, k16, VUVE_OK,
                  DSF_LOGGED_IN | DSF_PROTECTED | DSF_PW_ACCEPTED, k16},
        LoginCase{"Unprotected", 0, "", nullptr, VUVE_OK, true, "", VUVE_OK, DSF_LOGGED_IN, ""},
        LoginCase{"Refused", DSF_PROTECTED | DSF_PW_ACCEPTED, "old", "wrong", VUVE_ERR_DENIED,
                  true, "wrong", VUVE_ERR_DENIED, DSF_PROTECTED, "old"},
        LoginCase{"RefusedUnprotected", DSF_PW_ACCEPTED, "", "x", VUVE_ERR_TIMEOUT, true, "x",
                  VUVE_ERR_TIMEOUT, DSF_PW_ACCEPTED, ""},
        LoginCase{"SixteenCharacters", 0, "", k16, VUVE_OK, true, k16, VUVE_OK,
                  DSF_LOGGED_IN | DSF_PROTECTED | DSF_PW_ACCEPTED, k16},
        LoginCase{"SeventeenCharactersNeverSent", DSF_PROTECTED | DSF_PW_ACCEPTED, "old", k17,
                  VUVE_OK, false, "", VUVE_ERR_PARAM, DSF_PROTECTED, "old"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(Worker, LogoutClearsLoginWhateverTheResult)
{
    opened(DSF_LOGGED_IN | DSF_PROTECTED | DSF_PW_ACCEPTED);
    api.script("logout", {VUVE_ERR_NOTCONNECTED});
    EXPECT_EQ(worker->run_step(DS_STEP_LOGOUT, 0), VUVE_ERR_NOTCONNECTED);
    EXPECT_EQ(flags(), DSF_OPEN | DSF_PROTECTED | DSF_PW_ACCEPTED);
}

// ---- configuration steps ----------------------------------------------------------------

TEST_F(Worker, ConfigurationStepsUseDataOrWorkRecordOnAllPorts)
{
    opened();
    work.info.ip1 = ip("127.0.0.50");
    work.ip_mode = 1;
    work.acl_enabled = 1;
    work.acl[3] = {1, ip("127.0.0.7"), ip("255.255.255.0")};

    EXPECT_EQ(worker->run_step(DS_STEP_SET_IP, ip("127.0.0.40")), VUVE_OK);
    EXPECT_EQ(worker->run_step(DS_STEP_SET_IP, 0), VUVE_OK);
    EXPECT_EQ(worker->run_step(DS_STEP_SET_NETMASK, ip("255.255.255.0")), VUVE_OK);
    EXPECT_EQ(worker->run_step(DS_STEP_SET_GATEWAY, ip("127.0.0.1")), VUVE_OK);
    EXPECT_EQ(worker->run_step(DS_STEP_SET_IP_CONFIG, 0), VUVE_OK);
    EXPECT_EQ(worker->run_step(DS_STEP_SET_ACL, 0), VUVE_OK);
    EXPECT_EQ(worker->run_step(DS_STEP_SAVE_RESTART, 0), VUVE_OK);

    auto log = api.log();
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0].op, "set_ip");
    EXPECT_EQ(log[0].a, 255);
    EXPECT_EQ(log[0].b, ip("127.0.0.40"));
    EXPECT_EQ(log[1].b, ip("127.0.0.50"));
    EXPECT_EQ(log[2].op, "set_netmask");
    EXPECT_EQ(log[2].a, 255);
    EXPECT_EQ(log[2].b, ip("255.255.255.0"));
    EXPECT_EQ(log[3].op, "set_gateway");
    EXPECT_EQ(log[3].a, 255);
    EXPECT_EQ(log[3].b, ip("127.0.0.1"));
    EXPECT_EQ(log[4].op, "set_ip_config");
    EXPECT_EQ(log[4].a, 255);
    EXPECT_EQ(log[4].b, 1);
    EXPECT_EQ(log[5].op, "set_acl");
    EXPECT_EQ(log[5].a, 1);
    EXPECT_EQ(log[5].text, std::string(reinterpret_cast<const char *>(work.acl), sizeof work.acl));
    EXPECT_EQ(log[6].op, "save_restart");
    for (const Call &c : log)
        EXPECT_EQ(c.handle, 7);
    EXPECT_EQ(flags(), DSF_OPEN);
}

TEST_F(Worker, FirmwareStepsSetProcessingWaitFirst)
{
    opened();
    d.fw_info[0] = 1;
    std::memcpy(d.fw_info + 4, "NAME", 4);
    const char path[] = "/tmp/fw.rom";
    EXPECT_EQ(worker->run_step(DS_STEP_UPGRADE_FIRMWARE, 0, job_file(path)), VUVE_OK);
    EXPECT_EQ(worker->run_step(DS_STEP_UPGRADE_IMAGE, 0, job_file(path)), VUVE_OK);
    auto log = api.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].op, "set_processing_wait");
    EXPECT_EQ(log[0].a, 65000);
    EXPECT_EQ(log[1].op, "upgrade_firmware");
    EXPECT_EQ(log[1].text, path);
    EXPECT_EQ(log[2].op, "set_processing_wait");
    EXPECT_EQ(log[3].op, "upgrade_image");
    EXPECT_EQ(log[3].text,
              std::string(path) + "|" + std::string(reinterpret_cast<char *>(d.fw_info), 48));
}

// A failed transfer ends the library's session, so the next login step must
// reach the library instead of trusting the flag.
TEST_F(Worker, FailedTransferNeedsANewLogin)
{
    opened();
    EXPECT_EQ(worker->run_step(DS_STEP_LOGIN, 0, job_password("pw")), VUVE_OK);
    for (int32_t code : {DS_STEP_UPGRADE_FIRMWARE, DS_STEP_UPGRADE_IMAGE}) {
        SCOPED_TRACE(code);
        api.script(code == DS_STEP_UPGRADE_FIRMWARE ? "upgrade_firmware" : "upgrade_image",
                   {VUVE_ERR_CANCELLED});
        EXPECT_EQ(worker->run_step(code, 0, job_file("/tmp/fw.rom")), VUVE_ERR_CANCELLED);
        EXPECT_FALSE(ds_has_flags(d, DSF_LOGGED_IN));
        EXPECT_EQ(worker->run_step(DS_STEP_LOGIN, 0), VUVE_OK);
        EXPECT_TRUE(ds_has_flags(d, DSF_LOGGED_IN));
    }
    EXPECT_EQ(api.count("login"), 3);
}

// A transfer whose final reply reported a failure keeps the library's
// session: the flag stays, and the next login step trusts it.
TEST_F(Worker, TransferRefusedByTheDeviceKeepsTheSession)
{
    opened();
    EXPECT_EQ(worker->run_step(DS_STEP_LOGIN, 0, job_password("pw")), VUVE_OK);
    for (int32_t result : {VUVE_ERR_REFUSED, VUVE_ERR_DEVICE}) {
        SCOPED_TRACE(result);
        api.script("upgrade_firmware", {result});
        EXPECT_EQ(worker->run_step(DS_STEP_UPGRADE_FIRMWARE, 0, job_file("/tmp/fw.rom")), result);
        EXPECT_TRUE(ds_has_flags(d, DSF_LOGGED_IN));
        EXPECT_EQ(worker->run_step(DS_STEP_LOGIN, 0), VUVE_OK);
    }
    EXPECT_EQ(api.count("login"), 1);
}

TEST_F(Worker, UnknownCodeSucceedsOnlyWhenItOpened)
{
    EXPECT_EQ(worker->run_step(12345, 0), VUVE_OK);   // the open was its work
    EXPECT_EQ(api.ops(), (std::vector<std::string>{"open", "set_callback"}));
    EXPECT_EQ(worker->run_step(12345, 0), VUVE_ERR_FAIL);
    EXPECT_EQ(api.count("open"), 1);
}

// ---- the queue ------------------------------------------------------------------------

TEST_F(Worker, CancelledJobCompletesWithoutRunning)
{
    opened();
    _CMDOBJ a, b;
    a.code = DS_STEP_LOCATE;
    b.code = DS_STEP_LOCATE;
    worker->enqueue(&a);
    worker->enqueue(&b);
    worker->cancel_all();
    ASSERT_TRUE(worker->run_once());
    ASSERT_TRUE(worker->run_once());
    EXPECT_FALSE(worker->run_once());
    EXPECT_TRUE(a.is_done());
    EXPECT_EQ(a.get_result(), kJobCancelled);
    EXPECT_EQ(b.get_result(), kJobCancelled);
    EXPECT_TRUE(api.log().empty());
}

// A cancel (the dispatcher's order: the break, then the job's flag) or a stop
// that arrives while the step opens its handle ends the job before the
// step's library call: calls that never call back would not see the break.
TEST_F(Worker, CancelWhileTheHandleOpensStopsTheStepBeforeItsCall)
{
    struct Case {
        const char *name;
        int32_t code;
        const char *op;
        bool stop;   // the worker is stopped instead of the job cancelled
    };
    const Case cases[] = {
        {"locate", DS_STEP_LOCATE, "locate", false},
        {"list", DS_STEP_SET_ACL, "set_acl", false},
        {"save and restart", DS_STEP_SAVE_RESTART, "save_restart", false},
        {"save and restart, stopping", DS_STEP_SAVE_RESTART, "save_restart", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpLog log;
        ctx.log = &log;
        worker = std::make_unique<Tdsthread>(&d, ctx);
        d.flags.store(0);   // closed: the step opens first
        d.handle = -1;
        api.clear_log();
        api.hook("open", [&](const Call &) {
            if (c.stop) {
                worker->request_stop();
            } else {
                d.user_break.store(1);
                worker->cancel_all();
            }
            return 0;
        });
        _CMDOBJ job;
        job.code = c.code;
        worker->enqueue(&job);
        ASSERT_TRUE(worker->run_once());
        EXPECT_TRUE(job.is_done());
        EXPECT_EQ(job.get_result(), kJobCancelled);
        EXPECT_EQ(api.count(c.op), 0);
        const auto entries = log.since(0);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].result.rfind("not sent", 0), 0u) << entries[0].result;
        api.hook("open", nullptr);
        worker.reset();
    }
}

TEST_F(Worker, JobsRunInOrderAndStoreResults)
{
    opened();
    api.script("locate", {VUVE_ERR_TIMEOUT, VUVE_OK});
    _CMDOBJ a, b;
    a.code = DS_STEP_LOCATE;
    a.data = 1;
    b.code = DS_STEP_LOCATE;
    b.data = 0;
    worker->enqueue(&a);
    worker->enqueue(&b);
    EXPECT_EQ(worker->queue_size(), 2u);
    worker->run_once();
    EXPECT_TRUE(a.is_done());
    EXPECT_FALSE(b.is_done());
    EXPECT_EQ(a.get_result(), VUVE_ERR_TIMEOUT);
    worker->run_once();
    EXPECT_EQ(b.get_result(), VUVE_OK);
    auto log = api.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].a, 1);
    EXPECT_EQ(log[1].a, 0);
    EXPECT_EQ(worker->queue_size(), 0u);
}

// The job of a successful save and restart stays open for 3500 ms more, in
// 100 ms slices; it is not done while the device restarts. Other steps (a
// failed one included) end at once; a written firmware is checked instead
// (below).
struct SettleCase {
    int32_t code;
    int32_t result;
    int slices;
};

class Settle : public Worker, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(Settle, WaitFollowsOnlySuccessfulRestart)
{
    const SettleCase &c = GetParam();
    opened();
    api.set_default("save_restart", c.result);
    api.set_default("upgrade_firmware", c.result);
    _CMDOBJ job;
    job.code = c.code;
    job.args = job_file("/tmp/x.rom");
    int not_done_while_sleeping = 0;
    api.hook("sleep", [&](const Call &call) {
        EXPECT_EQ(call.a, 100);
        not_done_while_sleeping += !job.is_done();
        return 0;
    });
    worker->enqueue(&job);
    worker->run_once();
    EXPECT_EQ(api.count("sleep"), c.slices);
    EXPECT_EQ(not_done_while_sleeping, c.slices);
    EXPECT_EQ(api.count("get_status"), 0);
    EXPECT_TRUE(job.is_done());
    EXPECT_EQ(job.get_result(), c.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, Settle,
                         ::testing::Values(SettleCase{DS_STEP_SAVE_RESTART, VUVE_OK, 35},
                                           SettleCase{DS_STEP_SAVE_RESTART, VUVE_ERR_TIMEOUT, 0},
                                           SettleCase{DS_STEP_UPGRADE_FIRMWARE, VUVE_ERR_FILE, 0},
                                           SettleCase{DS_STEP_UPGRADE_FIRMWARE, VUVE_ERR_TIMEOUT, 0},
                                           SettleCase{DS_STEP_UPGRADE_IMAGE, VUVE_OK, 0},
                                           SettleCase{DS_STEP_SET_IP, VUVE_OK, 0}));

TEST_F(Worker, SettleWaitEndsEarlyWhenStopping)
{
    opened();
    _CMDOBJ job;
    job.code = DS_STEP_SAVE_RESTART;
    api.hook("sleep", [&](const Call &) {
        if (api.count("sleep") == 3)
            worker->request_stop();
        return 0;
    });
    worker->enqueue(&job);
    worker->run_once();
    EXPECT_EQ(api.count("sleep"), 3);
    EXPECT_TRUE(job.is_done());
    EXPECT_EQ(job.get_result(), VUVE_OK);
}

// ---- the restart check after a firmware write -----------------------------------

// The worker's clock runs only with the pauses of the check, so that how
// many reads fit into the flash wait does not depend on the machine.
class RestartCheckWorker : public Worker {
protected:
    void SetUp() override
    {
        ctx.clock_ms = [this] { return now.load(); };
        Worker::SetUp();
        d.flash_wait = 2000;   // 8 reads at 250 ms
        opened();
        api.hook("sleep", [this](const Call &c) {
            now += static_cast<uint64_t>(c.a);
            return 0;
        });
        new_job();
    }
    void new_job()
    {
        owned = std::make_unique<_CMDOBJ>();
        owned->code = DS_STEP_UPGRADE_FIRMWARE;
        owned->args = job_file("/tmp/x.rom");
    }
    // The device answers the status read only from its nth read on (0: never),
    // and then reports the firmware named new_name.
    void comes_back_at(int nth, const char *new_name = "fw-2.0")
    {
        api.hook("get_status", [this, nth](const Call &) {
            return nth > 0 && api.count("get_status") >= nth ? 0 : VUVE_ERR_TIMEOUT;
        });
        std::string name = new_name;
        api.hook("get_firmware_info", [this, name](const Call &) {
            fw_reads_done_before_job += !owned->is_done();
            return 0;
        });
        std::memset(api.fw, 0, sizeof api.fw);
        std::memcpy(api.fw, name.data(), name.size());
    }
    int32_t run()
    {
        std::memcpy(d.fw_info, "fw-1.0", 6);
        worker->enqueue(owned.get());
        worker->run_once();
        EXPECT_TRUE(owned->is_done());
        return owned->get_result();
    }
    // The library calls after the transfer, but for the callback of the
    // check and the progress callback set again after it.
    std::vector<std::string> after_transfer() const
    {
        std::vector<std::string> ops = api.ops();
        auto it = std::find(ops.begin(), ops.end(), "upgrade_firmware");
        if (it == ops.end() || ops.size() < static_cast<size_t>(it - ops.begin()) + 3)
            return {};
        EXPECT_EQ(*(it + 1), "set_callback");
        EXPECT_EQ(ops.back(), "set_callback");
        return std::vector<std::string>(it + 2, ops.end() - 1);
    }
    std::string record_firmware() const
    {
        return std::string(reinterpret_cast<const char *>(d.fw_info),
                           strnlen(reinterpret_cast<const char *>(d.fw_info), kFwInfoLen));
    }

    std::atomic<uint64_t> now{1000};
    std::unique_ptr<_CMDOBJ> owned;
    int fw_reads_done_before_job = 0;
};

struct ComeBackCase {
    const char *what;
    int answers_at;                       // 0: never
    int32_t result;
    std::vector<std::string> calls;       // after the transfer
    const char *firmware;                 // in the record afterwards
};

class RestartComesBack : public RestartCheckWorker,
                         public ::testing::WithParamInterface<ComeBackCase> {};

TEST_P(RestartComesBack, JobEndsWithWhatTheStatusReadsFound)
{
    const ComeBackCase &c = GetParam();
    comes_back_at(c.answers_at);
    EXPECT_EQ(run(), c.result) << c.what;
    EXPECT_EQ(after_transfer(), c.calls) << c.what;
    EXPECT_EQ(record_firmware(), c.firmware) << c.what;
    EXPECT_EQ(fw_reads_done_before_job, c.answers_at > 0 ? 1 : 0) << c.what;
    for (const Call &call : api.log()) {
        if (call.op == "get_status" || call.op == "get_firmware_info") {
            EXPECT_EQ(call.handle, 7) << c.what;
        }
    }
}

const std::vector<std::string> kStatus8 = {"sleep", "get_status", "sleep", "get_status",
                                           "sleep", "get_status", "sleep", "get_status",
                                           "sleep", "get_status", "sleep", "get_status",
                                           "sleep", "get_status", "sleep", "get_status"};

INSTANTIATE_TEST_SUITE_P(
    Cases, RestartComesBack,
    ::testing::Values(
        ComeBackCase{"answers at the first read", 1, VUVE_OK,
                     {"sleep", "get_status", "get_firmware_info"}, "fw-2.0"},
        ComeBackCase{"answers at the third read", 3, VUVE_OK,
                     {"sleep", "get_status", "sleep", "get_status", "sleep", "get_status",
                      "get_firmware_info"},
                     "fw-2.0"},
        ComeBackCase{"answers at the read at the flash wait", 8, VUVE_OK,
                     [] {
                         auto v = kStatus8;
                         v.push_back("get_firmware_info");
                         return v;
                     }(),
                     "fw-2.0"},
        ComeBackCase{"never answers", 0, kFirmwareNotBack, kStatus8, ""}));

TEST_F(RestartCheckWorker, PausesAreAQuarterSecondAndReadsStopAtTheFlashWait)
{
    d.flash_wait = 1100;   // 250, 250, 250, 250, then the 100 ms left
    comes_back_at(0);
    EXPECT_EQ(run(), kFirmwareNotBack);
    std::vector<int64_t> pauses;
    for (const Call &c : api.log())
        if (c.op == "sleep")
            pauses.push_back(c.a);
    EXPECT_EQ(pauses, (std::vector<int64_t>{250, 250, 250, 250, 100}));
    EXPECT_EQ(api.count("get_status"), 5);
}

// A status read that takes long counts against the flash wait with its time.
TEST_F(RestartCheckWorker, SlowReadsCountAgainstTheFlashWait)
{
    comes_back_at(0);
    api.hook("get_status", [this](const Call &) {
        now += 900;
        return VUVE_ERR_TIMEOUT;
    });
    EXPECT_EQ(run(), kFirmwareNotBack);
    EXPECT_EQ(api.count("get_status"), 2);   // at 250 + 900, then 2300 > 2000
}

// A failed firmware read after the answer leaves the record without an
// identification (the old one is no longer what the device runs), and the
// job done.
TEST_F(RestartCheckWorker, AnswerWithoutFirmwareInformationIsStillBack)
{
    comes_back_at(2);
    api.hook("get_firmware_info", [](const Call &) { return VUVE_ERR_TIMEOUT; });
    EXPECT_EQ(run(), VUVE_OK);
    EXPECT_EQ(record_firmware(), "");
}

// Cancel during the check (the window's Cancel, an interrupt of sorvel) or a
// stopping program: the firmware was written, so the job ends at once with
// success, and no read follows.
TEST_F(RestartCheckWorker, CancelOrStopEndsTheCheckAtOnce)
{
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "cancel");
        api.clear_log();
        worker = std::make_unique<Tdsthread>(&d, ctx);
        new_job();
        comes_back_at(0);
        api.hook("get_status", [this, stop](const Call &) {
            if (api.count("get_status") == 2) {
                if (stop)
                    worker->request_stop();
                else
                    worker->cancel_all();
            }
            return VUVE_ERR_TIMEOUT;
        });
        EXPECT_EQ(run(), VUVE_OK);
        EXPECT_EQ(api.count("get_status"), 2);
        EXPECT_EQ(api.count("sleep"), 2);
        EXPECT_EQ(api.count("get_firmware_info"), 0);
        EXPECT_EQ(record_firmware(), "fw-1.0");
    }
}

// The status reads call the handle's callback as they wait: the record keeps
// the transfer's last progress (what the window shows for the step) all the
// same, a cancel still stops a read, and afterwards the progress callback is
// back on the handle.
TEST_F(RestartCheckWorker, StatusReadsLeaveTheTransfersProgressAlone)
{
    comes_back_at(3);
    api.set_callback(7, ds_progress_callback, &d);   // as the open installs it
    api.hook("upgrade_firmware", [this](const Call &) {
        api.progress(7, VUVE_PROGRESS_FIRMWARE, VUVE_PHASE_PROCESSING, 100);
        return 0;
    });
    std::vector<int32_t> answers;
    api.hook("get_status", [this, &answers](const Call &) {
        answers.push_back(api.progress(7, 22, 0, 0));
        if (api.count("get_status") == 2) {
            d.user_break.store(1);
            answers.push_back(api.progress(7, 22, 0, 0));
        }
        return api.count("get_status") >= 3 ? 0 : VUVE_ERR_TIMEOUT;
    });
    EXPECT_EQ(run(), VUVE_OK);
    EXPECT_EQ(answers, (std::vector<int32_t>{1, 1, 0, 1}));
    EXPECT_EQ(d.progress_code.load(), VUVE_PROGRESS_FIRMWARE);
    EXPECT_EQ(d.progress_phase.load(), VUVE_PHASE_PROCESSING);
    EXPECT_EQ(d.progress_percent.load(), 100);
    api.progress(7, VUVE_PROGRESS_FIRMWARE, VUVE_PHASE_SENDING, 5);
    EXPECT_EQ(d.progress_percent.load(), 5);
}

// The operation log names the outcome of the check, not only the transfer's.
TEST_F(RestartCheckWorker, LogEntryTellsADeviceThatIsNotBack)
{
    OpLog log;
    ctx.log = &log;
    worker = std::make_unique<Tdsthread>(&d, ctx);
    comes_back_at(0);
    EXPECT_EQ(run(), kFirmwareNotBack);
    const auto entries = log.since(0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].result, "firmware written; not answering yet");
}

} // namespace
} // namespace sorvel
