/*
 * Opens a non-blocking UDP socket, takes one datagram at a time from it and turns that into an
 * _IPREPORT. The caller owns the socket number: op_report_open hands it out, op_report_poll needs
 * it on each call and op_report_close gives it back, with no state kept in between. The poll
 * decodes into a local record and copies it out only on success, so a failed call leaves the
 * caller's record as it was.
 */
#include "report.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ops.h"

namespace vuve {

namespace {

enum ReportItem : uint8_t {
    kItemName = 1,
    kItemSubId = 2,
    kItemMac = 3,
    kItemAddress4 = 4,
    kItemLanIp = 5,
    kItemValue6 = 6,
    kItemModelId = 9,
    kItemWanIp = 10,
    kItemSignal = 11,
    kItemRssi = 12,
};

constexpr uint8_t kSignalMax = 3;
constexpr uint8_t kRssiMax = 31;

// Copies a fixed-size value. An item shorter than its field is ignored
// rather than read beyond its own bytes.
void take(void *field, size_t size, const uint8_t *value, size_t len)
{
    if (len >= size)
        std::memcpy(field, value, size);
}

} // namespace

bool decode_report(const uint8_t *data, size_t len, _IPREPORT &out)
{
    std::memset(&out, 0, sizeof out);
    if (data == nullptr || len < 4 || std::memcmp(data, "VELK", 4) != 0)
        return false;
    if (len > kReportMaxBytes)
        len = kReportMaxBytes;

    size_t at = 4;
    // An item is a type byte, a length byte and the value: one at 4 with length 6 puts the next at
    // 12. A zero length still moves on by two bytes, so the walk ends.
    while (at + 2 <= len) {
        const uint8_t type = data[at];
        const size_t item_len = data[at + 1];
        const uint8_t *value = data + at + 2;
        if (at + 2 + item_len > len)
            break;
        switch (type) {
        case kItemName: {
            // Cleared again because a later name item replaces an earlier one and may be shorter;
            // the copy leaves the last byte as the terminating zero.
            std::memset(out.name, 0, sizeof out.name);
            size_t n = item_len < sizeof out.name - 1 ? item_len : sizeof out.name - 1;
            std::memcpy(out.name, value, n);
            break;
        }
        case kItemSubId: take(&out.model, 2, value, item_len); break;
        case kItemMac: take(out.mac, 6, value, item_len); break;
        case kItemAddress4: take(&out.ip_item4, 4, value, item_len); break;
        case kItemLanIp: take(&out.lan_ip, 4, value, item_len); break;
        case kItemValue6: take(&out.value_item6, 2, value, item_len); break;
        case kItemModelId: take(&out.id, 4, value, item_len); break;
        case kItemWanIp: take(&out.wan_ip, 4, value, item_len); break;
        case kItemSignal:
            take(&out.signal, 1, value, item_len);
            if (out.signal > kSignalMax)
                out.signal = 0;
            break;
        case kItemRssi:
            take(&out.rssi, 1, value, item_len);
            if (out.rssi > kRssiMax)
                out.rssi = 0;
            break;
        default:
            break;   // unknown items are skipped by their length
        }
        at += 2 + item_len;
    }
    return true;
}

Ir op_report_open(int32_t *sock, uint32_t local_ip, int32_t port)
{
    if (port < 0 || port > 65535)
        return Ir::network;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Ir::network;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = local_ip;
    // The port is converted, whereas local_ip must already be in network byte order. Port 0 lets
    // the system choose.
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return Ir::network;
    }
    *sock = fd;
    return Ir::ok;
}

// Ir::fail means no report this time: nothing waiting, an interrupted call or a datagram that does
// not decode. Ir::network means a socket error or an oversized datagram.
Ir op_report_poll(int32_t sock, _IPREPORT *out)
{
    if (sock < 0)
        return Ir::param;
    pollfd p{sock, POLLIN, 0};
    int ready = poll(&p, 1, 0);
    if (ready < 0)
        return errno == EINTR ? Ir::fail : Ir::network;
    if (ready == 0)
        return Ir::fail;
    if ((p.revents & POLLNVAL) != 0)
        return Ir::network;

    uint8_t buf[kReportMaxBytes];
    // MSG_TRUNC makes recv return the datagram's real length, so one of 200 bytes gives 200 rather
    // than 128 and is caught below.
    ssize_t r = recv(sock, buf, sizeof buf, MSG_TRUNC | MSG_DONTWAIT);
    if (r < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? Ir::fail : Ir::network;
    if (static_cast<size_t>(r) > sizeof buf)
        return Ir::network;   // longer than a report may be: discarded
    _IPREPORT decoded;
    if (!decode_report(buf, static_cast<size_t>(r), decoded))
        return Ir::fail;
    *out = decoded;
    return Ir::ok;
}

Ir op_report_close(int32_t sock)
{
    if (sock >= 0)
        close(sock);
    return Ir::ok;
}

} // namespace vuve
