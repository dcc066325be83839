// scripts/demo.sh end to end: the demonstration devices in the namespace the
// script builds, and a broadcast search and commands from the host side. The
// lab's "host" namespace stands in for the host, so nothing outside the
// namespaces of this test is touched. Needs root and `ip netns`.
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "demo_set.h"
#include "netns_lab.h"

namespace {

// Runs a shell command; its output with a last line "exit=STATUS".
std::string run_status(const std::string &cmd)
{
    return lab::capture("{ " + cmd + "; } 2>&1; echo \"exit=$?\"");
}

std::string read_file(const std::string &path)
{
    return lab::capture("cat '" + path + "' 2>/dev/null");
}

class DemoLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = lab::unavailable_reason();
        if (!why.empty())
            GTEST_SKIP() << why;
        if (!lab_.create())
            GTEST_SKIP() << lab_.error();
        // The name carries the pid, so that sweep_netns.sh removes it after a kill.
        ns_ = "sorvel-iph-" + std::to_string(getpid()) + "-demo";
        char dir[] = "/tmp/sorvel-demo-lab-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }

    void TearDown() override
    {
        if (!dir_.empty())
            lab::run("rm -rf '" + dir_ + "'");
        if (!ns_.empty())
            lab::run("ip netns del " + ns_ + " 2>/dev/null");
    }

    // The script run in the lab's host namespace, with `prefix` before it.
    std::string demo(const std::string &args, const std::string &prefix = "") const
    {
        return "ip netns exec " + lab_.host + " env SORVEL_DEMO_NS=" + ns_ +
               " SORVEL_BIN=" SORVEL_BIN_DIR " " + prefix + " bash " SORVEL_DEMO_SCRIPT " " + args;
    }

    // What the script may change: namespaces and the host side's links, addresses and routes.
    std::string snapshot() const
    {
        return lab::capture("ip netns list | grep -F " + ns_) +
               lab_.ip_out(lab_.host, "-br link") + lab_.ip_out(lab_.host, "-br -4 addr") +
               lab_.ip_out(lab_.host, "-4 route");
    }

    bool demo_namespace_exists() const
    {
        return lab::run("ip netns list | awk '{print $1}' | grep -qxF " + ns_);
    }

    lab::NetnsLab lab_;
    std::string ns_;
    std::string dir_;
};

// The whole set of kinds and one device more: a broadcast search from the
// host side finds every device once, at its address and with its own MAC; a
// locked device accepts the password the simulator printed and moves to the
// address it is given, a legacy device gives its status; afterwards
// namespace, links and simulator are gone.
TEST_F(DemoLab, SearchFindsEveryDeviceAndCommandsWork)
{
    constexpr int kDevices = 23;
    const std::vector<devsim::DemoDevice> set = devsim::demo_devices(kDevices);
    const std::string sorvel = SORVEL_BIN_DIR "/sorvel";
    const std::string before = snapshot();
    const std::string command =
        "sh -c '" + sorvel + " --json search --tries 2 --wait 400 >" + dir_ + "/search.json; " +
        "SORVEL_PASSWORD=" + set[1].config.password + " " + sorvel + " --json login " +
        set[1].config.address + " >" + dir_ + "/login.json; " + "SORVEL_PASSWORD=" +
        set[1].config.password + " " + sorvel + " --json set " + set[1].config.address +
        " --address 192.0.2.200 >" + dir_ + "/set.json; " +
        // The device takes a moment to restart at its new address.
        "for i in 1 2 3 4 5 6 7 8 9 10; do " + sorvel + " --json status 192.0.2.200 >" + dir_ +
        "/moved.json && break; sleep 1; done; " + sorvel + " --json status " +
        set[2].config.address + " >" + dir_ + "/status.json'";
    const std::string log = dir_ + "/devsim.log";
    const std::string out = run_status(
        demo(std::to_string(kDevices) + " -- " + command, "SORVEL_DEMO_LOG=" + log));
    ASSERT_NE(out.find("exit=0"), std::string::npos) << out;
    // The passwords of the locked devices are printed for the user.
    EXPECT_NE(out.find(set[1].config.password), std::string::npos) << out;

    const std::string found = read_file(dir_ + "/search.json");
    EXPECT_NE(found.find("\"unknown_models\":0"), std::string::npos) << found;
    size_t entries = 0;
    for (size_t at = found.find("\"mac\":"); at != std::string::npos;
         at = found.find("\"mac\":", at + 1))
        ++entries;
    EXPECT_EQ(entries, set.size()) << found;
    for (const devsim::DemoDevice &d : set) {
        const std::string entry = "\"lan_ip\":\"" + d.config.address +
                                  "\",\"local_ip\":\"192.0.2.1\",\"mac\":\"" +
                                  devsim::mac_text(devsim::search_mac(d.config)) + "\",\"model\":\"" +
                                  d.model_name + "\"";
        EXPECT_NE(found.find(entry), std::string::npos) << entry;
    }
    // Each device heard the first broadcast once (not once per link of the
    // namespace) and answered it; the second pass listed it.
    EXPECT_EQ(lab::capture("grep -c '255.255.255.255:4800 <- 192.0.2.1:.* cmd 1 .* answered$' " +
                           log),
              std::to_string(kDevices) + "\n");
    // The device's outcome comes with every one-device result.
    EXPECT_EQ(read_file(dir_ + "/login.json"), "{\"ok\":true,\"outcome\":\"done\"}\n");
    // Assign IP: the device answers at its new address afterwards, as its
    // link in the namespace followed it there.
    EXPECT_EQ(read_file(dir_ + "/set.json"), "{\"ok\":true,\"outcome\":\"done\",\"saved\":true}\n");
    const std::string moved = read_file(dir_ + "/moved.json");
    EXPECT_NE(moved.find("\"lan_ip\":\"192.0.2.200\",\"mac\":\"" +
                         devsim::mac_text(set[1].config.mac1) + "\""),
              std::string::npos)
        << moved;
    const std::string status = read_file(dir_ + "/status.json");
    EXPECT_NE(status.find("\"ok\":true"), std::string::npos) << status;
    EXPECT_NE(status.find("Cellular Modem"), std::string::npos) << status;

    EXPECT_FALSE(demo_namespace_exists());
    EXPECT_EQ(snapshot(), before);
    // No simulator is left running. (The bracket keeps the pattern from
    // matching the command line of the shell that searches.)
    EXPECT_FALSE(lab::run("for f in /proc/[0-9]*/cmdline; do tr '\\0' ' ' <$f; echo; done "
                          "2>/dev/null | grep -q 'sorvel-devsim --demo 2[3] --report'"));
}

// SIGTERM (as from Ctrl-C or a closing terminal) and a failing window both
// remove what the script made.
TEST_F(DemoLab, InterruptAndFailureCleanUp)
{
    const std::string before = snapshot();
    const std::string log = dir_ + "/demo.log";
    const std::string out = run_status(
        demo("3 -- sleep 30", "setsid") + " >" + log + " 2>&1 & pid=$!; " +
        "for _ in $(seq 100); do grep -q 'Ctrl-C' " + log + " && break; sleep 0.1; done; " +
        "kill -TERM -$pid; wait $pid");
    EXPECT_NE(out.find("exit=143"), std::string::npos) << out << read_file(log);
    EXPECT_NE(read_file(log).find("192.0.2.12"), std::string::npos) << read_file(log);
    EXPECT_FALSE(demo_namespace_exists());
    EXPECT_EQ(snapshot(), before);

    const std::string failed = run_status(demo("2 -- false"));
    EXPECT_NE(failed.find("exit=1"), std::string::npos) << failed;
    EXPECT_FALSE(demo_namespace_exists());
    EXPECT_EQ(snapshot(), before);
}

// Started through sudo, the window (here: id) runs as the calling user, with
// the display settings passed on.
TEST_F(DemoLab, RunsTheWindowAsTheUserWhoCalledSudo)
{
    const std::string out = run_status(
        demo("1 -- sh -c 'echo \"user=$(id -un) display=$DISPLAY\"'",
             "SUDO_USER=nobody DISPLAY=:42"));
    EXPECT_NE(out.find("user=nobody display=:42\n"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    EXPECT_FALSE(demo_namespace_exists());
}

// The script refuses, says why and changes nothing when it is not root, when
// a name it would create is taken or when the host already uses the subnet.
TEST_F(DemoLab, RefusesAndChangesNothing)
{
    struct Case {
        const char *name;
        std::string setup;      // run before, undone by `undo` after
        std::string undo;
        std::string prefix;     // before `bash demo.sh`
        const char *args;
        const char *message;
    };
    const std::string h = "ip -n " + lab_.host + " ";
    const Case cases[] = {
        {"namespace taken", "ip netns add " + ns_, "ip netns del " + ns_, "", "3",
         "already exists"},
        {"link taken", h + "link add sorvel-demo0 type veth peer name sorvel-demo1", h + "link del sorvel-demo0", "",
         "3", "\"sorvel-demo0\" already exists"},
        {"subnet in use", h + "addr add 192.0.2.77/24 dev vh0", h + "addr del 192.0.2.77/24 dev vh0",
         "", "3", "192.0.2.0/24"},
        {"not root", "", "", "setpriv --reuid=65534 --regid=65534 --clear-groups", "3",
         "needs root"},
        {"no devices", "", "", "", "0", "from 1 to 200"},
        {"not a number", "", "", "", "many", "must be a number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.setup.empty()) {
            ASSERT_TRUE(lab::run(c.setup));
        }
        const std::string before = snapshot();
        const std::string out = run_status(demo(std::string(c.args) + " -- true", c.prefix));
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("exit=1"), std::string::npos) << out;
        EXPECT_EQ(snapshot(), before);
        if (!c.undo.empty()) {
            ASSERT_TRUE(lab::run(c.undo));
        }
    }
}

} // namespace
