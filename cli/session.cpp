#include "session.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "device_api.h"
#include "ds_text.h"
#include "exit_code.h"
#include "output.h"
#include "search_stop.h"
#include "secret_buffer.h"

namespace sorvel {

namespace {

constexpr size_t kPasswordMax = 16;
// The most bytes read for a password line (--password-fd and the terminal
// prompt): input with no line end among them is refused.
constexpr size_t kPasswordLineMax = 4096;

// --- interrupts ---
// The handler may run on any thread (a device worker's too): lock-free
// atomics, which a signal handler may use, where a volatile flag would race.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The terminal whose echo a prompt has switched off, and its settings before.
std::atomic<int> g_prompt_fd{-1};
termios g_saved_tty{};
int g_last_percent = -1;
int g_device_legacy = -1;   // the device found: 1 legacy, 0 framed, -1 none yet
// Set by the first interrupt (an atomic flag and an eventfd write, both
// async-signal-safe): every search, the one running and any later one, ends
// its wait for replies at once.
SearchStop g_search_stop;

void on_signal(int sig)
{
    const int fd = g_prompt_fd;
    if (fd >= 0)
        tcsetattr(fd, TCSANOW, &g_saved_tty);
    if (g_signal != 0) {   // the second one ends the program at once
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    g_signal = sig;
    g_search_stop.set();
}

// --- passwords ---
PasswordOptions g_password_options;
std::string g_single_address;   // the one device of a single-device command
std::string g_env_password;
bool g_env_password_set = false;

// The search callback has no context argument; one search runs at a time.
std::vector<_DSDEVICE> *g_found = nullptr;

int32_t collect(_DSDEVICE *dev)
{
    if (interrupted())
        return 0;
    if (dev != nullptr && g_found != nullptr)
        g_found->push_back(*dev);
    return 1;
}

void wipe(std::string &s)
{
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

enum class LineRead { ok, too_long, no_line_end, error, interrupted };

// Reads one line (without its end) from fd byte by byte, so that nothing
// beyond it is consumed and no copy is left in a stdio buffer. At most
// kPasswordLineMax bytes are read: a descriptor that gives more without a
// line end (/dev/zero, a stuck writer's endless output) is refused. The bytes
// go to a buffer that core dumps leave out and that is wiped when it goes.
LineRead read_line(int fd, std::string &out)
{
    out.clear();
    out.reserve(64);   // no reallocation leaves a copy behind
    SecretBuffer line(kPasswordLineMax);
    size_t got = 0;
    for (;;) {
        if (got == kPasswordLineMax)
            return LineRead::no_line_end;
        char *c = line.data() + got;
        const ssize_t r = read(fd, c, 1);
        if (r < 0 && errno == EINTR) {
            if (interrupted())
                return LineRead::interrupted;
            continue;
        }
        if (r < 0)
            return LineRead::error;
        if (r == 0 || *c == '\n')
            break;
        ++got;
    }
    if (got > 0 && line.data()[got - 1] == '\r')
        --got;
    if (got > kPasswordMax)
        return LineRead::too_long;
    out.assign(line.data(), got);
    return LineRead::ok;
}

// Restores a prompt's terminal settings on every way out of read_password.
struct EchoGuard {
    int fd = -1;
    ~EchoGuard()
    {
        if (fd < 0)
            return;
        tcsetattr(fd, TCSAFLUSH, &g_saved_tty);
        g_prompt_fd = -1;
        (void)!write(fd, "\n", 1);
        close(fd);
    }
};

int line_failure(LineRead r, const std::string &where, int &exit_code)
{
    switch (r) {
    case LineRead::too_long:
        exit_code = fail(err::usage, "a device password has at most 16 bytes of UTF-8");
        break;
    case LineRead::no_line_end:
        exit_code = fail(err::file, "cannot read the password from " + where + ": no line end within "
                                        "its first " + std::to_string(kPasswordLineMax) + " bytes");
        break;
    case LineRead::interrupted:
        exit_code = fail(err::cancelled, "cancelled at the password prompt", std::nullopt,
                         {{"step", "password prompt"}, {"percent", nullptr}});
        break;
    default:
        exit_code = fail(err::file, "cannot read the password from " + where + ": " +
                                        std::strerror(errno));
        break;
    }
    return exit_code;
}

// Opens a password file for reading after the checks ssh makes of a key:
// a regular file of this user that nobody else may read. Returns the
// descriptor, or -1 after the refusal has been reported.
int open_private_file(const std::string &path, int &exit_code)
{
    // No blocking open of a FIFO, no following a link planted in its place.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW refuses a link with ELOOP, whose system text ("too many
        // levels of symbolic links") says nothing a user can act on.
        exit_code = errno == ELOOP
                        ? fail(err::file, "refusing the password file '" + path +
                                              "': it is a symbolic link; name the file itself")
                        : fail(err::file, "cannot open the password file '" + path + "': " +
                                              std::strerror(errno));
        return -1;
    }
    struct stat st{};
    std::string why;
    if (fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "it is not a regular file";
    else if (st.st_uid != geteuid())
        why = "it belongs to another user";
    else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = std::string("others may read it (mode ") + mode +
              "); make it readable only by its owner (chmod 600)";
    }
    if (!why.empty()) {
        close(fd);
        exit_code = fail(err::file, "refusing the password file '" + path + "': " + why);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Reads and parses the whole password file (see PasswordBook).
PasswordResult load_password_book(const std::string &path, PasswordBook &book, int &exit_code)
{
    const int fd = open_private_file(path, exit_code);
    if (fd < 0)
        return PasswordResult::failed;
    // One buffer of fixed size: no reallocation leaves a copy behind.
    constexpr size_t kBookMax = 64 * 1024;
    std::string text(kBookMax, '\0');
    size_t got = 0;
    int read_errno = 0;
    while (got < kBookMax) {
        const ssize_t r = read(fd, text.data() + got, kBookMax - got);
        if (r < 0 && errno == EINTR && !interrupted())
            continue;
        if (r < 0)
            read_errno = errno;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    std::string why;
    if (read_errno != 0)
        why = std::strerror(read_errno);
    else if (got == kBookMax)
        why = "it is larger than 64 KiB";
    else
        book.parse(std::string_view(text.data(), got), why);
    OPENSSL_cleanse(text.data(), text.size());
    if (!why.empty()) {
        exit_code = fail(err::file, "cannot use the password file '" + path + "': " + why);
        return PasswordResult::failed;
    }
    return PasswordResult::ok;
}

// The single-device form: the file's one password, or the line of the
// device's address in a file keyed per device.
PasswordResult read_password_file(const std::string &path, std::string &out, int &exit_code)
{
    PasswordBook book;
    if (load_password_book(path, book, exit_code) != PasswordResult::ok)
        return PasswordResult::failed;
    const std::string *pw = book.find("", g_single_address);
    if (pw == nullptr) {
        exit_code = fail(err::file, "the password file '" + path + "' names no password for " +
                                        (g_single_address.empty() ? std::string("this device")
                                                                  : g_single_address));
        return PasswordResult::failed;
    }
    out.reserve(64);   // no reallocation leaves a copy behind
    out = *pw;
    return PasswordResult::ok;
}

PasswordResult read_password_prompt(std::string &out, int &exit_code, const char *prompt)
{
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios old{};
    if (fd < 0 || tcgetattr(fd, &old) != 0) {
        if (fd >= 0)
            close(fd);
        exit_code = fail(err::no_password,
                         "no password for the device, and no terminal to ask on: give it on an "
                         "open descriptor with --password-fd N (or in a file only you may read "
                         "with --password-file FILE), in the environment variable "
                         "SORVEL_PASSWORD, or run sorvel on a terminal to be asked for it");
        return PasswordResult::failed;
    }
    g_saved_tty = old;
    EchoGuard guard;
    guard.fd = fd;
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    g_prompt_fd = fd;   // from here the signal handler restores the echo
    // Echo off before the prompt shows, so that nothing typed after it echoes.
    if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
        exit_code = fail(err::no_password, std::string("cannot switch off the terminal's echo: ") +
                                               std::strerror(errno));
        return PasswordResult::failed;
    }
    (void)!write(fd, prompt, std::strlen(prompt));
    const LineRead r = interrupted() ? LineRead::interrupted : read_line(fd, out);
    if (r != LineRead::ok) {
        line_failure(r, "the terminal", exit_code);
        return PasswordResult::failed;
    }
    return PasswordResult::ok;
}

} // namespace

// --- search ----------------------------------------------------

int32_t search_devices(uint32_t target, std::vector<_DSDEVICE> &found)
{
    g_found = &found;
    int32_t r = vuve_api().search(target, collect, g_search_stop.fd());
    g_found = nullptr;
    if (interrupted())
        return VUVE_ERR_CANCELLED;
    return r;
}

// --- passwords ---------------------------------------------------------------

void set_password_options(const PasswordOptions &o) { g_password_options = o; }

void take_environment_password()
{
    char *env = std::getenv("SORVEL_PASSWORD");
    if (env == nullptr)
        return;
    g_env_password.reserve(64);
    g_env_password = env;
    g_env_password_set = true;
    // Overwrite the text in place too: /proc/PID/environ shows the original
    // block, which unsetenv() leaves alone.
    OPENSSL_cleanse(env, std::strlen(env));
    unsetenv("SORVEL_PASSWORD");
}

void wipe_environment_password() { wipe(g_env_password); }

bool password_given()
{
    return g_password_options.fd >= 0 || !g_password_options.file.empty() || g_env_password_set;
}

PasswordResult read_password(std::string &out, int &exit_code, const char *prompt)
{
    wipe(out);
    if (g_password_options.fd >= 0) {
        const int fd = g_password_options.fd;
        if (fcntl(fd, F_GETFD) < 0) {
            exit_code = fail(err::file, "--password-fd " + std::to_string(fd) + " is not open");
            return PasswordResult::failed;
        }
        const LineRead r = read_line(fd, out);
        if (r != LineRead::ok) {
            line_failure(r, "descriptor " + std::to_string(fd), exit_code);
            return PasswordResult::failed;
        }
        return PasswordResult::ok;
    }
    if (!g_password_options.file.empty())
        return read_password_file(g_password_options.file, out, exit_code);
    if (g_env_password_set) {
        if (g_env_password.size() > kPasswordMax) {
            exit_code = fail(err::usage, "a device password has at most 16 bytes of UTF-8");
            return PasswordResult::failed;
        }
        out.reserve(64);
        out = g_env_password;
        return PasswordResult::ok;
    }
    return read_password_prompt(out, exit_code, prompt);
}

PasswordResult read_password_book(PasswordBook &book, int &exit_code)
{
    if (g_password_options.file.empty()) {
        std::string one;
        if (read_password(one, exit_code) != PasswordResult::ok)
            return PasswordResult::failed;
        book.set_single(one);
        wipe(one);
        return PasswordResult::ok;
    }
    return load_password_book(g_password_options.file, book, exit_code);
}

void set_single_device_address(const std::string &ip) { g_single_address = ip; }

// --- interrupts --------------------------------------------------------------

void install_interrupt_handlers()
{
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: a blocked read returns to be checked
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    // Writing to a closed pipe ends the program quietly, as usual.
    std::signal(SIGPIPE, SIG_DFL);
}

bool interrupted() { return g_signal != 0; }
int interrupt_signal() { return g_signal; }

void note_progress_percent(int percent) { g_last_percent = percent; }
int last_progress_percent() { return g_last_percent; }

// --- ports -------------------------------------------------------------------

PortProblem udp_port_problem(uint32_t local, int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {err::network, std::string("cannot open a UDP socket: ") + std::strerror(errno)};
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = local;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    const int r = bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
    const int e = errno;
    close(fd);
    const std::string where = "UDP port " + std::to_string(port);
    if (r == 0)
        return {};
    switch (e) {
    case EADDRINUSE:
        return {err::port_busy, where + " is in use by another program"};
    case EADDRNOTAVAIL:
        return {err::port_address, ip_text(local, true) + " is not an address of this computer"};
    case EACCES:
    case EPERM:
        return {err::port_privilege,
                where + " needs privileges (ports below 1024 are reserved to the administrator)"};
    default:
        return {err::network, "cannot listen on " + where + ": " + std::strerror(e)};
    }
}

bool device_may_be_legacy() { return g_device_legacy != 0; }
void note_device_legacy(bool legacy) { g_device_legacy = legacy ? 1 : 0; }

bool legacy_port_held()
{
    return udp_port_problem(INADDR_ANY, 1028).error == err::port_busy;
}

} // namespace sorvel
