#include "session.h"

#include <cstdio>
#include <cstdlib>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "device_flags.h"
#include "output.h"
#include "text.h"

namespace sorvel {

namespace {

// The search callback has no context argument; one search runs at a time.
std::vector<_DSDEVICE> *g_found = nullptr;

int32_t collect(_DSDEVICE *dev)
{
    if (dev != nullptr && g_found != nullptr)
        g_found->push_back(*dev);
    return 1;
}

} // namespace

int32_t search_devices(uint32_t target, std::vector<_DSDEVICE> &found)
{
    g_found = &found;
    int32_t r = vuve_search(target, collect);
    g_found = nullptr;
    return r;
}

Session::~Session()
{
    if (handle_ >= 0) {
        if (logged_in_)
            vuve_logout(handle_);
        vuve_close(handle_);
    }
}

int32_t Session::open(const std::string &ip, const SearchTiming &timing)
{
    auto addr = parse_ipv4(ip);
    if (!addr || *addr == 0 || *addr == 0xFFFFFFFFu)
        return VUVE_ERR_PARAM;
    vuve_set_search_timing(timing.wait_ms, timing.tries);
    std::vector<_DSDEVICE> found;
    int32_t r = search_devices(*addr, found);
    if (r != VUVE_OK)
        return r;
    if (found.empty())
        return VUVE_ERR_TIMEOUT;
    dev_ = found.front();
    r = vuve_open(&dev_, &handle_);
    if (r != VUVE_OK)
        handle_ = -1;
    return r;
}

int32_t Session::login(const std::string &password)
{
    int32_t r = vuve_login(handle_, password.c_str());
    logged_in_ = r == VUVE_OK;
    return r;
}

bool Session::legacy() const
{
    return (dev_.flags & vuve::VUVE_DEV_LEGACY) != 0;
}

uint32_t Session::features() const
{
    return model_features(dev_.id, dev_.model);
}

int open_and_login(Session &s, const std::string &ip, const SearchTiming &timing, bool json,
                   LoginRule rule)
{
    constexpr uint32_t kFeatureDeviceServer = 0x40000;   // takes configuration without login
    std::string password;
    if (!read_password(password))
        return kExitUsage;
    int32_t r = s.open(ip, timing);
    if (r != VUVE_OK) {
        OPENSSL_cleanse(password.data(), password.size());
        return report_failure(json, "find the device at " + ip, r);
    }
    if (rule == LoginRule::always || (s.features() & kFeatureDeviceServer) == 0)
        r = s.login(password);
    OPENSSL_cleanse(password.data(), password.size());
    return r == VUVE_OK ? kExitOk : report_failure(json, "login", r);
}

bool read_password(std::string &out, const char *prompt)
{
    out.clear();
    if (const char *env = std::getenv("SORVEL_PASSWORD")) {
        out = env;
    } else if (isatty(STDIN_FILENO)) {
        termios old{};
        tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        char line[64] = {};
        if (std::fgets(line, sizeof line, stdin) != nullptr)
            out = line;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        std::fputs("\n", stderr);
        OPENSSL_cleanse(line, sizeof line);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
    }
    if (out.size() > 16) {
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        std::fprintf(stderr, "sorvel: a device password has at most 16 bytes of UTF-8\n");
        return false;
    }
    return true;
}

} // namespace sorvel
