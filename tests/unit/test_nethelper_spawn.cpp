// How the library starts the network helper: the program VUVE_NETHELPER
// names, with the request as its only input, and never left running.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ir_compare.h"
#include "result.h"
#include "vksock/nethelper_client.h"

using namespace vuve;

namespace {

uint32_t ip4(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

NetRequest reach_add()
{
    NetRequest r;
    r.action = NetAction::add;
    r.ip = ip4("10.1.2.7");
    const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x07};
    std::copy(mac, mac + 6, r.mac);
    r.local_ip = ip4("192.0.2.1");
    return r;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A temporary folder with fake helpers (shell scripts) that record what they
// were given in `out`; VUVE_NETHELPER is restored afterwards.
class NetHelperSpawn : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/vuve-nethelper-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        out_ = dir_ + "/out";
        if (const char *old = getenv("VUVE_NETHELPER"))
            saved_ = old;
    }

    void TearDown() override
    {
        if (saved_)
            setenv("VUVE_NETHELPER", saved_->c_str(), 1);
        else
            unsetenv("VUVE_NETHELPER");
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    // Writes an executable script with body and makes it the helper.
    void use_helper(const std::string &body)
    {
        const std::string path = dir_ + "/helper";
        std::ofstream(path) << "#!/bin/sh\nOUT='" << out_ << "'\n" << body;
        ASSERT_EQ(chmod(path.c_str(), 0700), 0);
        setenv("VUVE_NETHELPER", path.c_str(), 1);
    }

    std::string dir_;
    std::string out_;
    std::optional<std::string> saved_;
};

// The helper gets the request's words and nothing else: no environment,
// /dev/null as standard input, no descriptor of the caller.
TEST_F(NetHelperSpawn, HelperSeesOnlyItsArguments)
{
    use_helper("{ printf '%s\\n' \"$@\"\n"
               "  echo env:; tr '\\0' '\\n' < /proc/$$/environ\n"
               "  echo stdin: $(readlink /proc/$$/fd/0)\n"
               "  [ -e /proc/$$/fd/200 ] && echo leaked 200\n"
               "} > \"$OUT\"\n"
               "exit 0\n");
    setenv("SORVEL_SECRET", "must-not-pass", 1);
    int fd = open("/dev/zero", O_RDONLY);  // not close-on-exec
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, 200), 200);
    close(fd);

    EXPECT_EQ(nethelper_run(reach_add()), Ir::ok);
    close(200);
    unsetenv("SORVEL_SECRET");
    EXPECT_EQ(slurp(out_), "add\n10.1.2.7\n02:00:5e:10:00:07\n192.0.2.1\n"
                           "env:\n"
                           "stdin: /dev/null\n");
}

TEST_F(NetHelperSpawn, OnlyExitCodeZeroCountsAsDone)
{
    for (int code : {1, 2, 77}) {
        use_helper("exit " + std::to_string(code) + "\n");
        EXPECT_EQ(nethelper_run(reach_add()), Ir::fail) << code;
    }
    use_helper("kill -TERM $$\n");
    EXPECT_EQ(nethelper_run(reach_add()), Ir::fail) << "killed by a signal";
    use_helper("exit 0\n");
    EXPECT_EQ(nethelper_run(reach_add()), Ir::ok);
}

TEST_F(NetHelperSpawn, NothingRunsWithoutAHelperOrForARequestItWouldRefuse)
{
    use_helper("echo ran > \"$OUT\"\n");
    NetRequest bad = reach_add();
    bad.ip = ip4("255.255.255.255");
    EXPECT_EQ(nethelper_run(bad), Ir::fail);
    bad = reach_add();
    bad.mac[0] = 0x01;
    EXPECT_EQ(nethelper_run(bad), Ir::fail);
    EXPECT_EQ(slurp(out_), "");

    setenv("VUVE_NETHELPER", "", 1);
    EXPECT_EQ(nethelper_path(), "");
    EXPECT_EQ(nethelper_run(reach_add()), Ir::fail);
    setenv("VUVE_NETHELPER", (dir_ + "/missing").c_str(), 1);
    EXPECT_EQ(nethelper_run(reach_add()), Ir::fail);
    EXPECT_EQ(slurp(out_), "");
}

// A helper that does not finish in time is killed and reaped.
TEST_F(NetHelperSpawn, HangingHelperIsKilled)
{
    use_helper("echo $$ > \"$OUT\"\nexec sleep 60\n");
    EXPECT_EQ(nethelper_run(reach_add(), 300), Ir::fail);
    const std::string pid_text = slurp(out_);
    ASSERT_FALSE(pid_text.empty());
    const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the helper must be gone and reaped";
}

} // namespace
