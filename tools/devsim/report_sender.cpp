/*
 * Builds address reports and sends them over UDP from each device's own address. send_once()
 * copies the device's state from the simulator, joins it with the stored content, and sends
 * through a socket that socket_for() binds once per source address and keeps. start() runs a
 * thread that calls send_once() for the devices in turn at a fixed pace, and stop() joins it.
 * lock_ covers the contents and the sockets, so both may be used while the thread runs.
 */
#include "report_sender.h"

#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devsim {

namespace {

// Appends type, length and value. The length is a single byte, so a value must stay within 255
// bytes; the callers here pass at most 40.
void put_item(std::vector<uint8_t> &out, uint8_t type, const void *value, size_t len)
{
    out.push_back(type);
    out.push_back(static_cast<uint8_t>(len));
    const auto *p = static_cast<const uint8_t *>(value);
    out.insert(out.end(), p, p + len);
}

} // namespace

std::vector<uint8_t> build_report(const DeviceState &state, const ReportContent &content)
{
    const DeviceConfig &c = state.config;
    std::vector<uint8_t> d = {'V', 'E', 'L', 'K'};
    // A reported address of zero falls back to the address the device is bound to.
    const uint32_t lan = c.ip1_reported != 0 ? c.ip1_reported : state.bound;
    const uint32_t wan = content.wan_ip != 0 ? content.wan_ip : c.ip2;
    put_item(d, 9, &c.id, 4);
    put_item(d, 2, &c.model, 2);
    const std::array<uint8_t, 6> mac = search_mac(c);   // legacy devices derive theirs
    put_item(d, 3, mac.data(), 6);
    put_item(d, 5, &lan, 4);
    put_item(d, 10, &wan, 4);
    // An empty name leaves the item out; a name of 50 bytes is cut to its first 40.
    if (!content.name.empty())
        put_item(d, 1, content.name.data(), content.name.size() < 40 ? content.name.size() : 40);
    put_item(d, 11, &content.signal, 1);
    put_item(d, 12, &content.rssi, 1);
    return d;
}

ReportSender::ReportSender(Simulator &sim, uint32_t to, uint16_t port)
    : sim_(sim), to_(to), port_(port), contents_(sim.device_count())
{
}

ReportSender::~ReportSender()
{
    // The thread must be gone before its sockets are closed.
    stop();
    for (auto &[addr, fd] : sockets_)
        close(fd);
}

void ReportSender::set_content(size_t device, ReportContent content)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (device >= contents_.size())
        contents_.resize(device + 1);
    contents_[device] = std::move(content);
}

// Called with lock_ held. Returns -1 on failure and keeps only bound sockets, so the next report
// tries again.
int ReportSender::socket_for(uint32_t from)
{
    for (auto &[addr, fd] : sockets_)
        if (addr == from)
            return fd;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = from;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    sockets_.emplace_back(from, fd);
    return fd;
}

bool ReportSender::send_once(size_t device)
{
    if (device >= sim_.device_count())
        return false;
    std::lock_guard<std::mutex> guard(lock_);
    // Devices added to the simulator after construction have no content yet and get a default one.
    if (device >= contents_.size())
        contents_.resize(device + 1);
    const DeviceState state = sim_.state(device);
    const std::vector<uint8_t> bytes = build_report(state, contents_[device]);
    int fd = socket_for(state.bound);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = to_;
    to.sin_port = htons(port_);
    bool ok = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
              static_cast<ssize_t>(bytes.size());
    if (ok)
        ++sent_;
    return ok;
}

void ReportSender::start(unsigned per_second, unsigned count)
{
    // Assigning to a thread that is still joinable would end the program, so an earlier run is
    // joined first. That sets stop_, which is then cleared.
    stop();
    stop_ = false;
    if (per_second == 0)
        per_second = 1;
    thread_ = std::thread([this, per_second, count] {
        using clock = std::chrono::steady_clock;
        // The gap lies between reports, not rounds: at 4 a second it is 250000 microseconds, and
        // ten devices take 2.5 seconds a round.
        const auto gap = std::chrono::microseconds(1000000 / per_second);
        auto next = clock::now();
        for (unsigned round = 0; !stop_ && (count == 0 || round < count); ++round) {
            for (size_t i = 0; i < sim_.device_count() && !stop_; ++i) {
                send_once(i);
                // Counted from the schedule, not from now, so the time spent sending does not
                // lower the rate.
                next += gap;
                std::this_thread::sleep_until(next);
            }
        }
    });
}

void ReportSender::stop()
{
    // The sleep is not interrupted, so joining can take up to the next scheduled report.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

} // namespace devsim
