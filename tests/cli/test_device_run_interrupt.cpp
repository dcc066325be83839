// An interrupt (Ctrl-C) during a run of steps over the scripted library: the
// run waits for every job of the device to come back, and the device ends by
// what its steps did. Each case runs in a process of its own (an interrupt
// stays for the rest of the process, as in `sorvel`).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "command_table.h"
#include "device_run.h"
#include "device_run_fixture.h"
#include "fake_api.h"
#include "fleet.h"
#include "session.h"

namespace sorvel {
namespace {

using test::FakeApi;

const std::vector<PlanStep> kGatewaySteps = {
    {DS_STEP_LOGIN}, {DS_STEP_SET_GATEWAY, 0x010200C0u}, {DS_STEP_SAVE_RESTART}, {DS_STEP_LOGOUT}};

// Runs the gateway change with the api's hooks; the interrupt comes from a
// hook. Returns the device as the run left it.
DeviceRun run_gateway(FakeApi &api)
{
    install_interrupt_handlers();
    // The settle wait after the save sleeps for real, so that it is still
    // going when the interrupt comes.
    api.hook("sleep", [](const test::Call &c) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.a));
        return 0;
    });
    const DeviceRun d = test::one_device_run(kGatewaySteps);
    PasswordBook book;
    book.set_single("pw");
    RunSettings how;
    how.api = &api;
    how.passwords = &book;
    std::vector<DeviceRun> devs{d};
    execute_runs(devs, FleetPlan{}, how, {});
    return devs.front();
}

// The child's verdict: its mismatches on stderr, exit 1 when there are any.
[[noreturn]] void verdict(const std::string &wrong)
{
    std::fputs(wrong.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(wrong.empty() ? 0 : 1);
}

std::string expect(bool ok, const std::string &what) { return ok ? "" : what + "\n"; }

// Ctrl-C within one poll of the last steps: the run's last look saw the
// login running, the gateway and the save went through since, and the save
// is in its settle wait. The device took the change: it is done, the cut
// log-out is noted and sent once more to end the session.
void save_answered_before_the_interrupt()
{
    FakeApi api;
    api.hook("login", [](const test::Call &) {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        return 0;
    });
    api.hook("save_restart", [](const test::Call &) {
        std::raise(SIGINT);
        return 0;
    });
    const DeviceRun d = run_gateway(api);
    const DeviceOutcome o = device_outcome(d);
    std::string wrong;
    wrong += expect(interrupted(), "the interrupt did not arrive");
    wrong += expect(d.state == DevState::ok, std::string("state ") + state_name(d.state) +
                                                 ", step " + d.step);
    wrong += expect(o.kind == Outcome::done, std::string("outcome ") + outcome_name(o.kind));
    wrong += expect(o.last_acknowledged == DS_STEP_SAVE_RESTART,
                    std::string("last acknowledged ") + step_name(o.last_acknowledged));
    wrong += expect(d.note == "logout cut short", "note '" + d.note + "'");
    wrong += expect(api.count("save_restart") == 1, "saves sent: " + std::to_string(api.count("save_restart")));
    wrong += expect(api.count("logout") == 1, "log-outs sent: " + std::to_string(api.count("logout")));
    verdict(wrong);
}

// Ctrl-C while the gateway's request waits for its reply: the device is
// interrupted after the login, and its outcome says that the change may
// have reached it; nothing is saved.
void cut_while_the_gateway_is_out()
{
    FakeApi api;
    api.hook("set_gateway", [&api](const test::Call &c) {
        std::raise(SIGINT);
        // The library waits for the reply and asks the callback meanwhile.
        while (api.progress(c.handle, DS_STEP_SET_GATEWAY, 0, 0) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return VUVE_ERR_CANCELLED;
    });
    const DeviceRun d = run_gateway(api);
    const DeviceOutcome o = device_outcome(d);
    std::string wrong;
    wrong += expect(d.state == DevState::cancelled, std::string("state ") + state_name(d.state));
    wrong += expect(d.step_code == DS_STEP_SET_GATEWAY, "cut at " + d.step);
    wrong += expect(o.kind == Outcome::interrupted, std::string("outcome ") + outcome_name(o.kind));
    wrong += expect(o.last_acknowledged == DS_STEP_LOGIN,
                    std::string("last acknowledged ") + step_name(o.last_acknowledged));
    wrong += expect(o.change_in_flight, "the change in flight is not named");
    wrong += expect(taken_words(d).find("may have reached the device") != std::string::npos,
                    "taken: '" + taken_words(d) + "'");
    wrong += expect(api.count("save_restart") == 0, "a save was sent");
    wrong += expect(api.count("logout") == 1, "log-outs sent: " + std::to_string(api.count("logout")));
    verdict(wrong);
}

TEST(DeviceRunInterrupt, SaveAnsweredJustBeforeTheInterruptCountsAsDone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(save_answered_before_the_interrupt(), ::testing::ExitedWithCode(0), "");
}

TEST(DeviceRunInterrupt, CutWhileAChangeIsOutSaysItMayHaveReachedTheDevice)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(cut_while_the_gateway_is_out(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace sorvel
