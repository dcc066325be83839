// How a device's run ends in the outcome names: from the state the run left
// it in and its steps' results, the way a fleet and one address print it.
#include <gtest/gtest.h>

#include "command_table.h"
#include "device_run.h"
#include "output.h"
#include "vuve_defs.h"

using namespace sorvel;

namespace {

struct Case {
    const char *what;
    DevState state;
    std::vector<int32_t> codes;     // the device's steps
    std::vector<int32_t> results;   // of the steps that ended (d.next of them)
    int32_t index;                  // -1: never posted
    int32_t code;                   // the failing step's result
    const char *error;
    Outcome want;
    int32_t last_step;              // the last step taken, 0: none
};

DeviceRun run_of(const Case &c)
{
    DeviceRun d;
    d.state = c.state;
    for (int32_t code : c.codes)
        d.steps.push_back({code, 0, false});
    d.results = c.results;
    d.results.resize(d.steps.size(), 0);
    d.next = c.results.size();
    d.index = c.index;
    d.code = c.code;
    d.error = c.error;
    return d;
}

} // namespace

TEST(RunOutcome, EveryEndHasItsName)
{
    const std::vector<int32_t> upgrade = {DS_STEP_LOGIN, DS_STEP_UPGRADE_FIRMWARE, DS_STEP_LOGOUT};
    const std::vector<int32_t> set = {DS_STEP_LOGIN, DS_STEP_SET_IP, DS_STEP_SAVE_RESTART,
                                      DS_STEP_LOGOUT};
    const Case cases[] = {
        {"all went through", DevState::ok, upgrade, {VUVE_OK, VUVE_OK, VUVE_OK}, 0, 0, "",
         Outcome::done, DS_STEP_LOGOUT},
        {"written, the restart wait cut", DevState::ok, upgrade, {VUVE_OK, VUVE_OK}, 0, 0, "",
         Outcome::done, DS_STEP_UPGRADE_FIRMWARE},
        {"written, silent since", DevState::not_answering, upgrade,
         {VUVE_OK, kFirmwareNotBack, VUVE_OK}, 0, 0, "", Outcome::no_answer, DS_STEP_LOGOUT},
        {"a legacy device's plain no to the password", DevState::failed, upgrade, {VUVE_ERR_FAIL},
         0, VUVE_ERR_FAIL, err::auth, Outcome::refused_by_device, 0},
        {"no answer to the login", DevState::failed, upgrade, {VUVE_ERR_TIMEOUT}, 0,
         VUVE_ERR_TIMEOUT, err::timeout, Outcome::no_answer, 0},
        {"silent after the login", DevState::failed, set, {VUVE_OK, VUVE_ERR_TIMEOUT}, 0,
         VUVE_ERR_TIMEOUT, err::timeout, Outcome::interrupted, DS_STEP_LOGIN},
        {"the device refused the address", DevState::failed, set, {VUVE_OK, VUVE_ERR_REFUSED}, 0,
         VUVE_ERR_REFUSED, err::refused, Outcome::refused_by_device, DS_STEP_LOGIN},
        {"refused by this program", DevState::failed, set, {}, -1, 0, "refused_here",
         Outcome::refused_here, 0},
        {"no password for it", DevState::failed, set, {}, -1, 0, err::no_password,
         Outcome::refused_here, 0},
        {"cut in the transfer", DevState::cancelled, upgrade, {VUVE_OK}, 0, 0, "",
         Outcome::interrupted, DS_STEP_LOGIN},
        {"cut before its first step", DevState::cancelled, upgrade, {}, 0, 0, "",
         Outcome::not_sent, 0},
        {"never started", DevState::waiting, upgrade, {}, -1, 0, "", Outcome::not_sent, 0},
    };
    for (const Case &c : cases) {
        const DeviceRun d = run_of(c);
        const DeviceOutcome o = device_outcome(d);
        EXPECT_EQ(o.kind, c.want) << c.what << ": " << outcome_name(o.kind);
        EXPECT_EQ(o.last_acknowledged, c.last_step) << c.what;
        const nlohmann::json j = outcome_members(d);
        EXPECT_EQ(j.value("outcome", ""), outcome_name(c.want)) << c.what;
        // Only an interrupted device names its last step, by the table's name.
        EXPECT_EQ(j.contains("last_step"), c.want == Outcome::interrupted) << c.what << j.dump();
        if (c.want == Outcome::interrupted) {
            EXPECT_EQ(j["last_step"], step_name(c.last_step)) << c.what;
            EXPECT_EQ(outcome_words(d), std::string("interrupted after ") + step_name(c.last_step));
        } else {
            EXPECT_EQ(outcome_words(d), outcome_name(c.want)) << c.what;
        }
    }
}

TEST(RunOutcome, ATriedPasswordThatFailedIsNoFailure)
{
    // status: the configuration and the firmware read, a password tried and
    // refused; the device answered everything it was asked.
    DeviceRun d;
    d.state = DevState::ok;
    d.steps = {{DS_STEP_LOAD_CONFIG, 0, false},
               {DS_STEP_FIRMWARE_INFO, 0, true},
               {DS_STEP_LOGIN, 0, true},
               {DS_STEP_LOGOUT, 0, true}};
    d.results = {VUVE_OK, VUVE_OK, VUVE_ERR_DENIED, VUVE_OK};
    d.next = 4;
    d.index = 0;
    const DeviceOutcome o = device_outcome(d);
    EXPECT_EQ(o.kind, Outcome::done);
    EXPECT_EQ(o.last_acknowledged, DS_STEP_LOGOUT);
}
