// The JSON device files of sorvel-devsim, and the program itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config_json.h"

using namespace devsim;

namespace {

// Gives the address in network order, the form the address fields of the configuration are
// compared in.
uint32_t ip(const char *t) { return inet_addr(t); }

} // namespace

TEST(DevsimConfig, ExampleFileDescribesFramedAndLegacyDevices)
{
    // DEVSIM_EXAMPLE is a path set by the build, so this test fails when the example file and the
    // expectations below drift apart.
    const SimulatorConfig cfg = load_config(DEVSIM_EXAMPLE);
    EXPECT_EQ(cfg.mode, SocketMode::per_address);
    ASSERT_EQ(cfg.devices.size(), 4u);

    // Devices 0 and 1 are framed, with reply forms 24 and 40; devices 2 and 3 are legacy, with
    // 0x81 and 0x82.
    const DeviceConfig &f = cfg.devices[0];
    EXPECT_EQ(f.generation, Generation::framed);
    EXPECT_EQ(f.address, "127.0.0.2");
    EXPECT_EQ(f.id, 0x80005140u);
    EXPECT_EQ(f.model, 0x0001);
    EXPECT_EQ(f.mac1, (std::array<uint8_t, 6>{0x02, 0x5E, 0x7A, 0x00, 0x51, 0x40}));
    EXPECT_EQ(f.reply_form, 24);
    EXPECT_EQ(f.netmask, ip("255.255.255.0"));
    EXPECT_EQ(f.firmware_info[0], 1);
    // The name starts at byte 4 of the block and the version at byte 36. Both are read as C
    // strings, so each must end with a NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&f.firmware_info[4])), "Gateway firmware");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&f.firmware_info[36])), "2.1.7");
    ASSERT_EQ(f.ip_settings.size(), 2u);
    EXPECT_EQ(f.ip_settings[1].ip, ip("198.51.100.2"));
    EXPECT_EQ(f.acl[0].active, 1u);
    EXPECT_EQ(f.acl[0].ip, ip("192.0.2.0"));
    // An entry the file does not fill stays zero.
    EXPECT_EQ(f.acl[1].ip, 0u);

    EXPECT_EQ(cfg.devices[1].reply_form, 40);
    EXPECT_EQ(cfg.devices[1].faults.delay_ms, 30u);
    EXPECT_EQ(cfg.devices[1].password, "admin");
    // The report is optional, so its presence is asserted before it is dereferenced. Device 0
    // shows the other case, a device without one.
    ASSERT_TRUE(cfg.devices[1].report.has_value());
    EXPECT_EQ(cfg.devices[1].report->name, "Depot gateway 7");
    EXPECT_EQ(cfg.devices[1].report->signal, 3);
    EXPECT_EQ(cfg.devices[1].report->rssi, 27);
    EXPECT_FALSE(cfg.devices[0].report.has_value());

    const DeviceConfig &l = cfg.devices[2];
    EXPECT_EQ(l.generation, Generation::legacy);
    EXPECT_EQ(l.id, 0x1A2B3C4Du);
    EXPECT_EQ(l.reply_form, 0x81);
    EXPECT_EQ(l.serial, 1337);
    EXPECT_EQ(l.legacy_acl[0].ip, ip("203.0.113.7"));
    EXPECT_EQ(l.legacy_acl[0].active, 1);
    EXPECT_EQ(cfg.devices[3].reply_form, 0x82);
    EXPECT_EQ(cfg.devices[3].ip2, ip("198.51.100.5"));
}

TEST(DevsimConfig, EveryFaultAndTheSharedMode)
{
    // Sets every fault to a value that can be told from the others, so that a key stored in the
    // wrong field shows up. drop_next is given as the string "2" on purpose: integers may be
    // written as text. The firmware block is given as hexadecimal digits here, while
    // firmware_after_write is given by name and version.
    const SimulatorConfig cfg = parse_config(R"({"mode": "shared", "devices": [
        {"generation": "legacy", "address": "198.51.100.9", "legacy_reply_port": 5124,
         "firmware_info": "0100000041424300000000000000000000000000000000000000000000000000000000000000000000000000000000ff",
         "firmware_after_write": {"name": "R2", "version": "2.0"},
         "faults": {"delay_ms": 5, "drop_next": "2", "malformed": "bad_result", "bad_result": 6,
                    "answer_twice": true, "restart_ms": 1500, "never_back": true,
                    "save_restart_ms": 2500, "cut_off_after_move": true,
                    "refuse_netmask": "255.255.0.0"}}]})");
    EXPECT_EQ(cfg.mode, SocketMode::shared);
    const DeviceConfig &d = cfg.devices.at(0);
    EXPECT_EQ(d.legacy_reply_port, 5124);
    // Two digits make one byte: the 41 after 01000000 is byte 4, and the closing ff is byte 47,
    // the last one checked.
    EXPECT_EQ(d.firmware_info[4], 'A');
    EXPECT_EQ(d.firmware_info[47], 0xFF);
    EXPECT_EQ(d.faults.delay_ms, 5u);
    EXPECT_EQ(d.faults.drop_next, 2u);
    EXPECT_EQ(d.faults.malformed, Malformed::bad_result);
    EXPECT_EQ(d.faults.bad_result, 6);
    EXPECT_TRUE(d.faults.answer_twice);
    EXPECT_EQ(d.faults.restart_ms, 1500u);
    EXPECT_TRUE(d.faults.never_back);
    EXPECT_EQ(d.faults.save_restart_ms, 2500u);
    EXPECT_TRUE(d.faults.cut_off_after_move);
    EXPECT_EQ(d.faults.refuse_netmask, ip("255.255.0.0"));
    // The parser builds a whole block from name and version, with the texts at the same offsets, 4
    // and 36, as in firmware_info.
    ASSERT_TRUE(d.firmware_after_write.has_value());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(d.firmware_after_write->data() + 4)), "R2");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(d.firmware_after_write->data() + 36)), "2.0");
}

TEST(DevsimConfig, ReportNamesAsTextOrBytes)
{
    const SimulatorConfig cfg = parse_config(R"({"devices": [
        {"generation": "framed", "address": "127.0.0.2",
         "report": {"name": "quote \" back \\ line \n end", "signal": 7, "rssi": 255,
                    "wan_ip": "203.0.113.9"}},
        {"generation": "framed", "address": "127.0.0.3", "report": {"name_hex": "41ff42c3"}}]})");
    // at() and value() throw when the device or its report is absent, which fails the test instead
    // of reading something that is not there.
    const ReportContent &a = cfg.devices.at(0).report.value();
    EXPECT_EQ(a.name, "quote \" back \\ line \n end");
    EXPECT_EQ(a.signal, 7);
    EXPECT_EQ(a.rssi, 255);
    EXPECT_EQ(a.wan_ip, ip("203.0.113.9"));
    const ReportContent &b = cfg.devices.at(1).report.value();
    // The literal is split because B is itself a hexadecimal digit: written in one piece, \xffB
    // would be read as a single escape. The bytes ff and c3 must come through unchanged although
    // they do not form valid UTF-8 here.
    EXPECT_EQ(b.name, std::string("A\xff" "B\xc3"));
    EXPECT_EQ(b.signal, 2);   // the defaults of a report stay
    EXPECT_EQ(b.rssi, 20);
}

TEST(DevsimConfig, MistakesAreNamed)
{
    // Each text holds one mistake, and the message is a part that the error must contain. Several
    // sit just past a limit: the password has 17 characters where 16 are allowed, the report name
    // 41 bytes where 40 are, and signal is 256. Others are one piece short, such as the MAC with
    // five bytes and the single digit in name_hex.
    struct Case {
        const char *json;
        const char *message;
    } cases[] = {
        {R"({"devices": [{"generation": "framed", "address": "127.0.0.2", "modle": 1}]})", "unknown key \"modle\""},
        {R"({"devices": [{"generation": "framed", "address": "127.0.0.256"}]})", "devices[0].address"},
        {R"({"devices": [{"generation": "framed"}]})", "\"address\" is missing"},
        {R"({"devices": [{"address": "127.0.0.2"}]})", "\"generation\" is missing"},
        {R"({"devices": [{"generation": "modern", "address": "127.0.0.2"}]})", "devices[0].generation"},
        {R"({"devices": [{"generation": "framed", "address": "127.0.0.2", "reply_form": 41}]})", "form 24 or 40"},
        {R"({"devices": [{"generation": "framed", "address": "127.0.0.2", "model": 70000}]})", "devices[0].model: out of range"},
        {R"({"devices": [{"generation": "framed", "address": "127.0.0.2", "id": "0x1G"}]})", "not an integer"},
        {R"({"devices": [{"generation": "framed", "address": "127.0.0.2", "mac1": "02:5E:7A:00:00"}]})", "devices[0].mac1"},
        {R"({"devices": [{"generation": "framed", "address": "127.0.0.2", "password": "seventeen-chars-x"}]})", "at most 16"},
        {R"({"devices": [{"generation": "framed", "address": "127.0.0.2", "faults": {"malformed": "garbled"}}]})", "faults.malformed"},
        {R"({"devices": [{"generation": "framed", "address": "127.0.0.2", "faults": {"delay": 5}}]})", "unknown key \"delay\""},
        {R"({"devices": [{"generation": "legacy", "address": "127.0.0.2", "serial": -1}]})", "negative"},
        {R"({"devices": [{"generation": "framed", "address": "127.0.0.2", "report": {"name": "a", "name_hex": "41"}}]})", "not both"},
        {R"({"devices": [{"generation": "framed", "address": "127.0.0.2", "report": {"name_hex": "4"}}]})", "report.name_hex"},
        {R"({"devices": [{"generation": "framed", "address": "127.0.0.2", "report": {"name_hex": "00"}}]})", "no NUL"},
        {R"({"devices": [{"generation": "framed", "address": "127.0.0.2", "report": {"name": "12345678901234567890123456789012345678901"}}]})", "at most 40 bytes"},
        {R"({"devices": [{"generation": "framed", "address": "127.0.0.2", "report": {"signal": 256}}]})", "report.signal: out of range"},
        {R"({"devices": [{"generation": "framed", "address": "127.0.0.2", "report": {"level": 1}}]})", "unknown key \"level\""},
        {R"({"mode": "broadcast", "devices": []})", "config.mode"},
        {R"({"devices": {}})", "must be an array"},
        {R"({"devices": [)", "not valid JSON"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.json);
        try {
            parse_config(k.json);
            // Reached only if the parser accepted the text. It records a failure without leaving
            // the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError &e) {
            // Only a part of the message is compared, and the whole of it is printed when that
            // part is not found.
            EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
        }
    }
}

// What is no device file is refused at once, naming what it is: a FIFO
// without a writer is not waited on, /dev/zero and an oversized file are
// not read.
TEST(DevsimConfig, WhatIsNoDeviceFileIsRefusedAtOnce)
{
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // XXXXXX.
    char dir[] = "/tmp/devsim-files-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/devices.json";
    // A plain blocking open for reading would hang on this FIFO, since nobody opens it for
    // writing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = std::string(dir) + "/big.json";
    {
        // The block closes the stream, so the text is written out before truncate extends the
        // file.
        std::ofstream f(big);
        f << R"({"devices": []})";
    }
    // One byte above the limit. The file begins with a valid configuration, so its size is what
    // has to get it refused.
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(kMaxDeviceFileBytes) + 1), 0);   // sparse
    const struct {
        std::string path;
        const char *message;
    } cases[] = {
        {dir, "is a directory"},
        {fifo, "is a FIFO"},
        {"/dev/zero", "is a character device"},
        {big, "larger than 16 MiB"},
        {std::string(dir) + "/missing.json", "No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        try {
            load_config(c.path);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // rmdir removes only an empty directory, so the FIFO and the file go first.
    unlink(fifo.c_str());
    unlink(big.c_str());
    rmdir(dir);
}

namespace {

// Runs sorvel-devsim with the arguments; its standard output comes through a pipe.
struct Program {
    // Stays -1 when the pipe or the fork fails; the tests assert that it is positive before they
    // go on.
    pid_t pid = -1;
    int out = -1;

    explicit Program(std::vector<std::string> args)
    {
        int p[2];
        if (pipe(p) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            // Only standard output goes into the pipe; error messages still appear with the test's
            // own. Once the copy exists, both original ends are closed in the child.
            dup2(p[1], STDOUT_FILENO);
            close(p[0]);
            close(p[1]);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(DEVSIM_PROGRAM));
            // The pointers refer to the strings in args, which outlive the call to execv. The list
            // must end with a null pointer.
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(DEVSIM_PROGRAM, argv.data());
            // Reached only if execv failed. _exit skips the exit handlers and buffered output
            // inherited from the test program, and 127 is a status that none of the tests expects.
            _exit(127);
        }
        // While the parent held its own write end, reading would not report the end of output
        // after the program has gone.
        close(p[1]);
        out = p[0];
    }
    ~Program()
    {
        // A program still running, as after a failed assertion, is killed and then reaped, so it
        // neither outlives the test nor stays a zombie.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
    // Reads output until `text` shows up (or nothing comes for a while).
    bool read_until(const std::string &text)
    {
        // Looks in what has already arrived before waiting for more, so texts may be asked for in
        // any order and one read may satisfy several calls. The 5 seconds apply to each wait, not
        // to the whole call.
        for (;;) {
            if (seen.find(text) != std::string::npos)
                return true;
            pollfd pfd{out, POLLIN, 0};
            if (poll(&pfd, 1, 5000) <= 0)
                return false;
            char buf[512];
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                return false;
            seen.append(buf, static_cast<size_t>(n));
        }
    }
    int wait_exit()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        // The process is reaped, so its number may be given to another one; -1 keeps the
        // destructor from killing that. A program ended by a signal has no exit status and also
        // gives -1.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // All output so far. It is only appended to, and the tests print it when an expectation fails.
    std::string seen;
};

// Returns the path of a new file, which the caller must unlink, or an empty string if none could
// be created.
std::string write_temp(const std::string &text)
{
    char path[] = "/tmp/devsim-config-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    (void)!write(fd, text.data(), text.size());
    close(fd);
    return path;
}

} // namespace

TEST(DevsimProgram, PlaysTheDevicesOfItsFileUntilTerminated)
{
    const std::string path = write_temp(R"({"devices": [
        {"generation": "framed", "address": "127.0.3.30", "id": 7, "model": 81}]})");
    ASSERT_FALSE(path.empty());
    Program prog({"--config", path, "--verbose"});
    ASSERT_GT(prog.pid, 0);
    // Sending earlier could lose the datagram, because the device's socket might not be bound yet.
    ASSERT_TRUE(prog.read_until("1 device(s) running")) << prog.seen;

    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("127.0.3.30");
    to.sin_port = htons(4800);
    // Command 1 with the big-endian length 8 in bytes 2 and 3, which counts the whole datagram,
    // header included.
    const uint8_t search[8] = {1, 0, 0, 8, 0, 0, 0, 0};
    sendto(s, search, sizeof search, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    pollfd pfd{s, POLLIN, 0};
    // Waiting with a limit first keeps recv from blocking forever when no answer comes.
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    uint8_t reply[64];
    // The buffer is larger than the 24 bytes expected, so a longer reply would be noticed and not
    // cut to fit.
    EXPECT_EQ(recv(s, reply, sizeof reply, 0), 24);
    // The id 7 from the file, seen in its lowest byte.
    EXPECT_EQ(reply[8], 7);
    close(s);

    EXPECT_TRUE(prog.read_until("127.0.3.30:4800 <- 127.0.0.1")) << prog.seen;
    EXPECT_TRUE(prog.read_until("cmd 1 len 8 answered")) << prog.seen;
    kill(prog.pid, SIGTERM);
    // Status 0 shows that the program handled SIGTERM and ended by itself; death by the signal
    // would give -1.
    EXPECT_EQ(prog.wait_exit(), 0);
    unlink(path.c_str());
}

TEST(DevsimProgram, DemoLinksNameEachDevicesAddressAndMac)
{
    Program prog({"--demo", "6", "--links"});
    ASSERT_GT(prog.pid, 0);
    ASSERT_TRUE(prog.read_until("192.0.2.15 ")) << prog.seen;
    EXPECT_EQ(prog.wait_exit(), 0);
    // Framed devices carry their own MAC; legacy ones the MAC derived from
    // model code and serial number.
    EXPECT_EQ(prog.seen.substr(0, 30), "192.0.2.10 02:5E:7A:20:00:00\n1");
    EXPECT_NE(prog.seen.find("192.0.2.12 02:5E:7A:04:0B:BA\n"), std::string::npos) << prog.seen;
    // One line for each device and nothing else on standard output.
    EXPECT_EQ(std::count(prog.seen.begin(), prog.seen.end(), '\n'), 6);
}

TEST(DevsimProgram, RefusesBadUse)
{
    const std::string bad = write_temp(R"({"devices": [{"generation": "framed"}]})");
    // Status 2 stands for a command line that is wrong in itself, and 1 for one that is well
    // formed but cannot be carried out, such as a missing or faulty file.
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},
        {{"--config"}, 2},
        {{"--frobnicate"}, 2},
        {{"--config", "/nonexistent/devices.json"}, 1},
        {{"--config", bad}, 1},
        {{"--demo", "0"}, 2},
        {{"--demo", "201"}, 2},
        {{"--demo", "3x"}, 2},
        {{"--demo", "3", "--config", bad}, 2},
        {{"--links"}, 2},
        // Its addresses (192.0.2.10 onwards) are not on this host: it would
        // answer where no device of its set lives.
        {{"--demo", "3"}, 1},
    };
    for (const Case &k : cases) {
        // No output is read here. Each program has to end on its own, because wait_exit() waits
        // without a limit.
        Program prog(k.args);
        ASSERT_GT(prog.pid, 0);
        // The first case has no arguments, so args[0] may not be used for its message.
        EXPECT_EQ(prog.wait_exit(), k.status) << (k.args.empty() ? "" : k.args[0]);
    }
    unlink(bad.c_str());
}
