// IP Address Reports from simulated devices: each device sends a "VELK"
// datagram with its model, MAC, addresses, name, signal and RSSI to a
// listener, from its own address, once or at a settable rate.
#pragma once
#include <atomic>
#include <mutex>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "devsim.h"

namespace devsim {

// The datagram device `state` would send.
std::vector<uint8_t> build_report(const DeviceState &state, const ReportContent &content);

class ReportSender {
public:
    // Reports go to (to, port); to is in network order.
    ReportSender(Simulator &sim, uint32_t to, uint16_t port);
    ~ReportSender();
    ReportSender(const ReportSender &) = delete;
    ReportSender &operator=(const ReportSender &) = delete;

    void set_content(size_t device, ReportContent content);
    // Sends one report of the device now; false when it could not be sent.
    bool send_once(size_t device);
    // Sends `count` rounds (0: until stop()), each round one report of every
    // device, `per_second` reports a second in all.
    void start(unsigned per_second, unsigned count = 0);
    void stop();
    uint64_t sent() const { return sent_.load(); }

private:
    int socket_for(uint32_t from);

    Simulator &sim_;
    uint32_t to_;
    uint16_t port_;
    std::vector<ReportContent> contents_;
    std::mutex lock_;                                 // guards contents_ and sockets_
    std::vector<std::pair<uint32_t, int>> sockets_;   // source address -> socket
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
};

} // namespace devsim
