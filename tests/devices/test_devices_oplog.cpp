// The operation log: its line format, the folder rules, rotation, writers on
// several threads, a file that cannot be written, and the entries the search
// worker and a device worker make, with no password among them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dsthread.h"
#include "enumthread.h"
#include "fake_api.h"
#include "op_log.h"

namespace sorvel {
namespace {

using test::FakeApi;
using test::ip;

// A fresh folder under /tmp, removed afterwards.
struct TempDir {
    // Stays empty when the folder could not be made; the destructor then has nothing to remove,
    // and tests can assert on it.
    std::string path;
    TempDir()
    {
        // mkdtemp writes the chosen name over the six X in place, so it needs a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/sorvel-oplog-XXXXXX";
        const char *p = mkdtemp(tmpl);
        path = p != nullptr ? p : "";
    }
    ~TempDir()
    {
        // The quotes keep the path one shell word. The negation and the cast drop the exit status
        // without an unused-result warning.
        if (!path.empty())
            (void)!std::system(("rm -rf '" + path + "'").c_str());
    }
};

// A file that cannot be opened reads as an empty string, which everything() relies on when some of
// the rotated files do not exist.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Empty pieces between separators are kept, but a separator at the end adds none: "a\n\nb\n" gives
// "a", "" and "b". So a file of n finished lines yields n pieces, and a line with empty inner
// fields still has its full field count.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The mask strips the file type bits, leaving the permission bits plus setuid, setgid and sticky.
// A missing path gives 0, so comparing with 0700 or 0600 also proves that the path exists.
unsigned mode_of(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777u) : 0u;
}

// Everything the log holds, in memory and in its files, as one text.
std::string everything(const OpLog &log, const std::string &path)
{
    std::string all;
    // Entry numbers start at 1 and since() returns the entries above the given number, so 0 asks
    // for all that the ring still holds.
    for (const OpEntry &e : log.since(0))
        all += op_log_line(e) + "\n";
    for (const char *suffix : {"", ".1", ".2", ".3"})
        all += read_file(path + suffix);
    return all;
}

// ---- line format ------------------------------------------------------------------------------

struct TimeCase {
    // A POSIX zone string, whose sign is the reverse of the printed offset: EST5 is five hours
    // behind UTC and prints -05:00, IST-5:30 is ahead and prints +05:30.
    const char *tz;
    const char *expect;
};

// Formats one instant under several zones. The last case also moves the date: 13:03 UTC plus 13
// hours is 02:03 on the 16th. The 042 checks that milliseconds keep their leading zero.
TEST(OpLogFormat, TimeIsLocalWithMillisecondsAndZone)
{
    // 2026-12-15 13:03:07.042 UTC
    const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797339787042));
    const TimeCase cases[] = {
        {"UTC0", "2026-12-15T13:03:07.042+00:00"},
        {"EST5", "2026-12-15T08:03:07.042-05:00"},
        {"IST-5:30", "2026-12-15T18:33:07.042+05:30"},
        {"NZST-13", "2026-12-16T02:03:07.042+13:00"},
    };
    for (const TimeCase &c : cases) {
        setenv("TZ", c.tz, 1);
        // The zone is state of the whole process; tzset makes the C library take up the changed
        // variable before the time is formatted.
        tzset();
        EXPECT_EQ(op_time_text(t), c.expect) << c.tz;
    }
    // Puts the process back on its default zone, so that later tests do not run in the last case's
    // zone.
    unsetenv("TZ");
    tzset();
}

TEST(OpLogFormat, OneLinePerEntryWhateverTheDeviceSays)
{
    setenv("TZ", "UTC0", 1);
    tzset();
    struct Case {
        OpDevice dev;
        const char *step;
        const char *result;
        const char *fields;   // the line after the time
    };
    // The expected text holds model, MAC, address, step and result. An empty field keeps its tab,
    // so the second case begins with two tabs. In the last case the literal is split before "drow"
    // because the compiler would otherwise read the d as one more hex digit of the escape.
    const Case cases[] = {
        {{"SG-3110", "02:5E:7A:00:00:01", "192.0.2.7"}, "login", "success",
         "SG-3110\t02:5E:7A:00:00:01\t192.0.2.7\tlogin\tsuccess"},
        {{"", "", "255.255.255.255"}, "broadcast search", "no device answered",
         "\t\t255.255.255.255\tbroadcast search\tno device answered"},
        // A name with a tab, a line end and a backslash cannot add a field
        // or a line, nor pass for an escape.
        {{"Evil\tname\n2026-01-01T00:00:00.000+00:00\\x41", "", ""}, "load configuration",
         "answered",
         "Evil\\x09name\\x0A2026-01-01T00:00:00.000+00:00\\\\x41\t\t\tload configuration\tanswered"},
        // Bytes that are not UTF-8 and text-reordering characters.
        {{"ab\xff\xfe", "", ""}, "step \xE2\x80\xAE" "drow", "ok",
         "ab\\xFF\\xFE\t\t\tstep \\u{202E}drow\tok"},
    };
    for (const Case &c : cases) {
        OpLog log;
        log.add(c.dev, c.step, c.result);
        const std::vector<OpEntry> held = log.since(0);
        ASSERT_EQ(held.size(), 1u);
        const std::string line = op_log_line(held[0]);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const std::string time = op_time_text(held[0].time);
        // Checks the time and its tab first and stops the test if they differ, since the next line
        // cuts off exactly that many characters and compares the rest.
        ASSERT_EQ(line.substr(0, time.size() + 1), time + "\t");
        EXPECT_EQ(line.substr(time.size() + 1), c.fields);
    }
    unsetenv("TZ");
    tzset();
}

// ---- folder -----------------------------------------------------------------------------------

TEST(OpLogPath, StateFolderRules)
{
    // A null pointer stands for a variable that is not set, as getenv would return it.
    struct Case {
        const char *xdg;
        const char *home;
        const char *expect;
    };
    // An absolute state folder wins, even without a home. An unset, empty or relative one is
    // passed over for the home folder, which must be absolute too, otherwise the result is empty.
    // A slash at the end of the home is not doubled.
    const Case cases[] = {
        {"/var/state", "/home/ann", "/var/state/sorvel"},
        {nullptr, "/home/ann", "/home/ann/.local/state/sorvel"},
        {"", "/home/ann", "/home/ann/.local/state/sorvel"},
        {"relative/state", "/home/ann", "/home/ann/.local/state/sorvel"},
        {nullptr, "/home/ann/", "/home/ann/.local/state/sorvel"},
        {nullptr, "/", "/.local/state/sorvel"},
        {"/var/state", nullptr, "/var/state/sorvel"},
        {nullptr, nullptr, ""},
        {nullptr, "home/ann", ""},
        {"state", "", ""},
    };
    // The null pointers are replaced before printing, because streaming a null char pointer is not
    // allowed.
    for (const Case &c : cases)
        EXPECT_EQ(op_log_dir(c.xdg, c.home), c.expect)
            << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");

    // Takes the same rules through the real environment: first the state folder is used, then,
    // with that variable removed, the home. The file name is added to the folder.
    setenv("XDG_STATE_HOME", "/srv/st", 1);
    EXPECT_EQ(op_log_path(), "/srv/st/sorvel/operations.log");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/bo", 1);
    EXPECT_EQ(op_log_path(), "/home/bo/.local/state/sorvel/operations.log");
}

TEST(OpLogFile, MadeWithPrivateModesAndAppendedAcrossRuns)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    // Neither "state" nor "sorvel" exists yet, so open_file has to make both levels, and the modes
    // of both are checked below.
    const std::string dir = tmp.path + "/state/sorvel";
    const std::string path = dir + "/operations.log";
    {
        // The block ends this log before the next one opens the same file, which stands for two
        // runs of the program.
        OpLog log;
        ASSERT_TRUE(log.open_file(path));
        log.add({"M", "02:5E:7A:00:00:01", "192.0.2.1"}, "locate on", "success");
    }
    EXPECT_EQ(mode_of(tmp.path + "/state"), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    // A file left readable by others is narrowed; a second run appends.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    {
        OpLog log;
        ASSERT_TRUE(log.open_file(path));
        log.add({"M", "02:5E:7A:00:00:01", "192.0.2.1"}, "locate off", "success");
        EXPECT_EQ(log.file_error(), "");
    }
    EXPECT_EQ(mode_of(path), 0600u);
    // Two lines, the first from the first log, show that opening again kept the old content.
    const std::vector<std::string> lines = split(read_file(path), '\n');
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\tlocate on\t"), std::string::npos);
    EXPECT_NE(lines[1].find("\tlocate off\t"), std::string::npos);
}

// ---- rotation ---------------------------------------------------------------------------------

TEST(OpLogFile, RotatesAtTheSizeAndKeepsTheLatest)
{
    TempDir tmp;
    const std::string path = tmp.path + "/operations.log";
    // With two-digit steps a line here is 80 bytes: 29 of time, 45 of other text, five tabs and
    // the line end. So a file holds at most five such lines, and 80 entries force many rotations.
    constexpr uint64_t kMax = 400;
    OpLog log(8);
    // The 3 is the number of older files kept beside the current one: .1 to .3 must exist
    // afterwards and .4 must not.
    ASSERT_TRUE(log.open_file(path, kMax, 3));
    for (int i = 0; i < 80; ++i)
        log.add({"Model", "02:5E:7A:00:00:09", "192.0.2.9"}, "step " + std::to_string(i), "success");

    EXPECT_FALSE(exists(path + ".4"));
    std::vector<int> steps;
    // A higher number is an older file, so this order reads the lines from oldest to newest, and
    // the steps collected must rise by one across file borders too.
    for (const char *suffix : {".3", ".2", ".1", ""}) {
        const std::string f = path + suffix;
        ASSERT_TRUE(exists(f)) << f;
        const std::string text = read_file(f);
        EXPECT_LE(text.size(), kMax) << f;
        EXPECT_EQ(mode_of(f), 0600u) << f;
        for (const std::string &line : split(text, '\n')) {
            const std::vector<std::string> fields = split(line, '\t');
            ASSERT_EQ(fields.size(), 6u) << line;
            // Field 4, counted from 0, is the step text; dropping the five characters of "step "
            // leaves its number.
            steps.push_back(std::stoi(fields[4].substr(5)));
        }
    }
    // The files hold an unbroken run of the latest steps, oldest first.
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), 79);
    for (size_t i = 1; i < steps.size(); ++i)
        EXPECT_EQ(steps[i], steps[i - 1] + 1);
    // The ring of 8 ends with steps 72 to 79. A first step below 71 shows that the files reach
    // further back than memory does.
    EXPECT_LT(steps.front(), 79 - 8);

    // The ring holds its last 8, numbered in order.
    const std::vector<OpEntry> held = log.since(0);
    ASSERT_EQ(held.size(), 8u);
    // Numbers start at 1 and steps at 0, so step 72 has number 73 and step 79 has number 80.
    // Dropping old entries does not renumber the rest. since(78) then returns 79 and 80.
    EXPECT_EQ(held.front().seq, 73u);
    EXPECT_EQ(held.back().seq, 80u);
    EXPECT_EQ(held.back().step, "step 79");
    EXPECT_EQ(log.since(78).size(), 2u);
}

// ---- threads ----------------------------------------------------------------------------------

TEST(OpLogThreads, ConcurrentWritersLoseAndSplitNothing)
{
    TempDir tmp;
    const std::string path = tmp.path + "/operations.log";
    constexpr int kThreads = 4;
    constexpr int kEach = 300;
    OpLog log(100);
    // The 1201 lines of at most 75 bytes come to about 90 KB, roughly a dozen files of 8192 bytes.
    // That is far below the 100 older files allowed, so no entry is rotated away and each can be
    // looked for below.
    ASSERT_TRUE(log.open_file(path, 8192, 100));
    // Atomic because entries are added from several threads and the listener may be called on any
    // of them.
    std::atomic<int> told{0};
    const int id = log.listen([&] { told.fetch_add(1, std::memory_order_relaxed); });

    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t. The log is
        // captured by reference, which holds since the threads are joined before it goes out of
        // scope.
        writers.emplace_back([&log, t] {
            // Built by appending: GCC 12 at -O3 sees a false overlap in
            // "literal" + std::string.
            std::string mac("02:5E:7A:00:00:0");
            mac.append(std::to_string(t));
            for (int i = 0; i < kEach; ++i) {
                std::string step("w");
                step.append(std::to_string(t)).append(" ").append(std::to_string(i));
                log.add({"M", mac, "192.0.2.1"}, step, "success");
            }
        });
    }
    // A reader of the ring at the same time, as the window is.
    std::thread reader([&log] {
        // The highest number read so far. The ring keeps 100 of 1200 entries, so a slow reader may
        // miss some; that is why the numbers need only rise and not be consecutive. The loop ends
        // once entry 1200 is read.
        uint64_t last = 0;
        while (last < kThreads * kEach) {
            for (const OpEntry &e : log.since(last)) {
                EXPECT_GT(e.seq, last);
                last = e.seq;
            }
        }
    });
    for (std::thread &w : writers)
        w.join();
    // Joining the reader before the next add keeps entry 1200 the last one while it reads, so the
    // ring still holds it however far behind the reader is.
    reader.join();
    log.unlisten(id);
    // Added after unlisten, so it must raise the line count to 1201 while the listener's count
    // stays at 1200.
    log.add({}, "after", "success");
    EXPECT_EQ(told.load(), kThreads * kEach);

    std::set<std::string> seen;
    int files = 0;
    for (int n = 100; n >= 0; --n) {
        const std::string f = n == 0 ? path : path + "." + std::to_string(n);
        if (!exists(f))
            continue;
        ++files;
        for (const std::string &line : split(read_file(f), '\n')) {
            // Six fields in each line show that no two writers mixed their text. The "after" entry
            // passes too, as its empty device fields are kept by split().
            const std::vector<std::string> fields = split(line, '\t');
            ASSERT_EQ(fields.size(), 6u) << line;
            // insert() reports false for a step already seen. No duplicates here and a set of 1201
            // steps below together mean that nothing was lost or written twice.
            EXPECT_TRUE(seen.insert(fields[4]).second) << "twice: " << fields[4];
        }
    }
    EXPECT_GT(files, 1);
    EXPECT_EQ(seen.size(), size_t{kThreads * kEach + 1});
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; i += 37)
            EXPECT_EQ(seen.count("w" + std::to_string(t) + " " + std::to_string(i)), 1u);
}

// ---- failures ---------------------------------------------------------------------------------

TEST(OpLogFile, AFileThatCannotBeMadeIsToldOnceAndTheRingGoesOn)
{
    TempDir tmp;
    const std::string blocker = tmp.path + "/not-a-folder";
    // An ordinary file where a folder is needed makes creation fail whatever rights the test runs
    // with. The temporary stream writes and closes by the end of this statement.
    std::ofstream(blocker) << "x";
    OpLog log;
    // The capture spans the failed open and the three adds, so a message repeated by a later add
    // would be caught as well.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(log.open_file(blocker + "/sorvel/operations.log"));
    for (int i = 0; i < 3; ++i)
        log.add({"M", "02:5E:7A:00:00:01", "192.0.2.1"}, "login", "success");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.file_error().find(blocker), std::string::npos) << log.file_error();
    EXPECT_NE(err.find(log.file_error()), std::string::npos) << err;
    // The first and the last place of the message are the same, so it was printed exactly once.
    EXPECT_EQ(err.find(log.file_error()), err.rfind(log.file_error())) << err;
    EXPECT_EQ(log.since(0).size(), 3u);

    OpLog nowhere;
    // Captured only to keep the message out of the test output; what matters here is that an empty
    // path fails and leaves an error text.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(nowhere.open_file(""));
    (void)testing::internal::GetCapturedStderr();
    EXPECT_NE(nowhere.file_error(), "");
}

// ---- what the workers log ---------------------------------------------------------------------

class WorkerLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = tmp.path + "/operations.log";
        ASSERT_TRUE(log.open_file(path));
        api.add_model(0x0001, {0, 30000, 30000, "SG-3110"});
        // The device as it is now; its model, MAC and this address go into each log entry, while
        // the address to be written comes from the work record below.
        d.info = test::make_dev("192.0.2.21", 0x21, 0x0001);
        {
            std::lock_guard<std::mutex> g(work.lock);
            work.info.ip1 = ip("198.51.100.21");
        }
        ctx.api = &api;
        ctx.work = &work;
        ctx.log = &log;
        // Leaves out the settle wait, so the transfer tests do not have to sit through it.
        ctx.settle_ms = 0;
        worker = std::make_unique<Tdsthread>(&d, ctx);
    }
    // Runs one job through the queue, as the dispatcher hands it over.
    int32_t run(int32_t code, uint32_t data = 0, JobArgs args = {}, bool cancelled = false)
    {
        // The job lives on this stack frame, so run_once() must have finished with it before the
        // function returns. With cancelled set, the job is cancelled while still queued; the
        // worker takes it all the same, and it is logged as not sent.
        _CMDOBJ job;
        job.code = code;
        job.data = data;
        job.args = std::move(args);
        worker->enqueue(&job);
        if (cancelled)
            worker->cancel_all();
        EXPECT_TRUE(worker->run_once());
        return job.get_result();
    }
    std::vector<std::string> steps_and_results() const
    {
        std::vector<std::string> out;
        for (const OpEntry &e : log.since(0))
            out.push_back(e.step + " | " + e.result);
        return out;
    }

    // Members are destroyed in reverse order: the worker goes before the context, records, library
    // and log it works with, and the folder is removed after the log that writes into it.
    TempDir tmp;
    std::string path;
    OpLog log;
    FakeApi api;
    _DSONEINFO d;
    _DSONEINFO work;
    WorkerContext ctx;
    std::unique_ptr<Tdsthread> worker;
};

TEST_F(WorkerLog, AnAddressChangeIsLoggedStepByStepWithoutThePassword)
{
    const std::string password = "Kq7-vault-pw";
    // Two answers for three logins: the third finds the session of the second still open and
    // succeeds without a library call, which is why the count below is 2.
    api.script("login", {VUVE_ERR_DENIED, VUVE_OK});
    EXPECT_EQ(run(DS_STEP_LOGIN, 0, job_password(password)), VUVE_ERR_DENIED);
    EXPECT_EQ(run(DS_STEP_LOGIN, 0, job_password(password)), VUVE_OK);
    EXPECT_EQ(run(DS_STEP_LOGIN, 0, job_password(password)), VUVE_OK);
    api.script("set_ip", {VUVE_OK});
    run(DS_STEP_SET_IP, 0);
    run(DS_STEP_SET_NETMASK, ip("255.255.255.0"));
    run(DS_STEP_SET_GATEWAY, ip("198.51.100.1"));
    run(DS_STEP_SET_IP_CONFIG);
    api.script("save_restart", {VUVE_ERR_TIMEOUT});
    run(DS_STEP_SAVE_RESTART);
    run(DS_STEP_LOGOUT, 0, {}, true);
    // What the library really received, so that the password is known to
    // have passed through.
    ASSERT_EQ(api.count("login"), 2);
    for (const test::Call &c : api.log()) {
        if (c.op == "login") {
            EXPECT_EQ(c.text, password);
        }
    }

    const std::vector<std::string> expect = {
        "login | password refused by the device",
        "login | success",
        "login | success (session still open, nothing sent)",
        "set IP address 198.51.100.21 | success",
        "set netmask 255.255.255.0 | success",
        "set gateway 198.51.100.1 | success",
        "set IP configuration static | success",
        "save and restart | no answer (timeout)",
        "logout | not sent: cancelled",
    };
    EXPECT_EQ(steps_and_results(), expect);
    // The entries keep the address the device was found at, even those after the new address was
    // set.
    for (const OpEntry &e : log.since(0)) {
        EXPECT_EQ(e.model, "SG-3110");
        EXPECT_EQ(e.mac, "00:1A:2B:00:00:21");
        EXPECT_EQ(e.ip, "192.0.2.21");
    }
    const std::string all = everything(log, path);
    EXPECT_EQ(split(read_file(path), '\n').size(), expect.size());
    // Searches the ring and the files together. The check means something because the library was
    // seen to receive this very password.
    EXPECT_EQ(all.find(password), std::string::npos);
}

TEST_F(WorkerLog, StepsThatSendNothingAndAFailedOpen)
{
    // Open, progress callback and close are the program's own business.
    run(DS_STEP_OPEN);
    run(DS_STEP_SET_CALLBACK);
    run(DS_STEP_CLOSE);
    EXPECT_TRUE(log.since(0).empty());

    // One failed open: the first locate ends unsent, and the second opens the device again and
    // goes through.
    api.script("open", {VUVE_ERR_FULL});
    run(DS_STEP_LOCATE, 1);
    run(DS_STEP_LOCATE, 0);
    run(DS_STEP_GET_ACL);
    {
        std::lock_guard<std::mutex> g(work.lock);
        // Set under the lock as the other accesses to the work record are; the value shows up in
        // the log as "(enabled)".
        work.acl_enabled = 1;
    }
    run(DS_STEP_SET_ACL);
    run(DS_STEP_UPGRADE_FIRMWARE, 0, job_file("/srv/fw/sg-3110 v2.rom"));
    const std::vector<std::string> expect = {
        "locate on | not sent: the device could not be opened (too many open devices)",
        "locate off | success",
        "read accessible IP list | success",
        "write accessible IP list (enabled) | success",
        "firmware transfer /srv/fw/sg-3110 v2.rom | success",
    };
    EXPECT_EQ(steps_and_results(), expect);
}

// A firmware image this program refuses before sending anything is logged
// as its refusal, the device's refusal as the device's; either way the job
// ends with the refusal's code, which the window shows as a format error.
TEST_F(WorkerLog, AnImageRefusedHereIsNotCalledTheDevicesRefusal)
{
    struct Case {
        ImageCheck check;
        int32_t upgrade;   // what the library answers when it is asked
        bool sent;         // the library was asked to upgrade
        std::string result;
    };
    // Three check results stop the job here. An image that cannot be read is not among them: it
    // still goes to the library, whose file error is then logged.
    const Case cases[] = {
        {ImageCheck::not_an_image, VUVE_OK, false,
         "not sent: refused by this program (not a two-part firmware image)"},
        {ImageCheck::cut_short, VUVE_OK, false,
         "not sent: refused by this program (the image is cut short: its parts reach past the "
         "end of the file)"},
        {ImageCheck::other_firmware, VUVE_OK, false,
         "not sent: refused by this program (the image is made for another firmware than the "
         "device runs)"},
        {ImageCheck::fits, VUVE_ERR_REFUSED, true, "refused by the device"},
        {ImageCheck::fits, VUVE_OK, true, "success"},
        {ImageCheck::unreadable, VUVE_ERR_FILE, true, "file cannot be opened"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        api.image_check = c.check;
        api.clear_log();
        // An answer is scripted only where the library is to be called. In the other cases
        // VUVE_ERR_REFUSED can therefore come only from the program's own check.
        if (c.sent)
            api.script("upgrade_image", {c.upgrade});
        // Remembers the last number, so that since() returns just this case's entry. The log is
        // empty in the first case, where back() may not be called.
        const uint64_t before = log.since(0).empty() ? 0 : log.since(0).back().seq;
        const int32_t r = run(DS_STEP_UPGRADE_IMAGE, 0, job_file("/srv/fw/sg-3110.frm"));
        EXPECT_EQ(r, c.sent ? c.upgrade : VUVE_ERR_REFUSED);
        EXPECT_EQ(api.count("upgrade_image"), c.sent ? 1 : 0);
        const std::vector<OpEntry> added = log.since(before);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].step, "image transfer /srv/fw/sg-3110.frm");
        EXPECT_EQ(added[0].result, c.result);
    }
    // A refused image does not colour the words of the next step's refusal.
    api.image_check = ImageCheck::not_an_image;
    // Ends with the same code as the scripted answer to save_restart below, so only the wording
    // can show whose refusal it was.
    EXPECT_EQ(run(DS_STEP_UPGRADE_IMAGE, 0, job_file("/srv/fw/sg-3110.frm")), VUVE_ERR_REFUSED);
    api.script("save_restart", {VUVE_ERR_REFUSED});
    run(DS_STEP_SAVE_RESTART);
    EXPECT_EQ(log.since(0).back().result, "refused by the device");
}

TEST(SearchLog, EachDeviceOnceAndTheOutcome)
{
    FakeApi api;
    api.add_model(0x0001, {0, 30000, 30000, "SG-3110"});
    const _DSDEVICE a = test::make_dev("192.0.2.31", 0x31, 0x0001);
    // This model is not in the table, so its entry shows the raw numbers "8000aa00,77" in hex in
    // place of a name.
    const _DSDEVICE b = test::make_dev("192.0.2.32", 0x32, 0x0077, 0x8000AA00);
    // The library reports a device again in a later pass.
    api.answers = {a, b, a};
    // The callback is a plain function pointer, so the lambda can capture nothing and needs a
    // static counter. It is reset below because its initializer runs only once, even if the test
    // is repeated in one process.
    static std::atomic<int> taken{0};
    taken = 0;
    vuve_search_cb accept = [](_DSDEVICE *dev) -> int32_t {
        if (dev == nullptr)
            return 1;
        ++taken;
        return dev->model == 0x0077 ? 2 : 1;
    };
    OpLog log;
    {
        TEnumThread search(api, 0xFFFFFFFFu, accept, 2, 300, &log);
        search.start();
        search.join();
    }
    // With no answers left and a scripted timeout, the second search must log its outcome with the
    // reason in brackets.
    api.answers.clear();
    api.script("search", {VUVE_ERR_TIMEOUT});
    {
        TEnumThread search(api, ip("203.0.113.5"), accept, 2, 300, &log);
        search.start();
        search.join();
    }
    // The callback saw a, b and a again, while the log names a once and counts 2 devices: repeats
    // are dropped for the log, not for the callback.
    EXPECT_EQ(taken.load(), 3);
    std::vector<std::string> got;
    for (const OpEntry &e : log.since(0))
        got.push_back(e.model + " | " + e.mac + " | " + e.ip + " | " + e.step + " | " + e.result);
    // Each device is logged as it answers and the outcome comes last, under the address searched,
    // with model and MAC left empty.
    const std::vector<std::string> expect = {
        "SG-3110 | 00:1A:2B:00:00:31 | 192.0.2.31 | broadcast search | answered",
        "8000aa00,77 | 00:1A:2B:00:00:32 | 192.0.2.32 | broadcast search | answered (model not "
        "in the model table)",
        " |  | 255.255.255.255 | broadcast search | 2 devices answered",
        " |  | 203.0.113.5 | search by address | no device answered (no answer (timeout))",
    };
    EXPECT_EQ(got, expect);
}

} // namespace
} // namespace sorvel
