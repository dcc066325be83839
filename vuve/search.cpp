#include "search.h"

#include <memory>
#include <new>
#include <vector>

#include "result.h"
#include "search_reply.h"
#include "timing.h"
#include "udp.h"
#include "vuve_defs.h"

namespace vuve {

namespace {

struct SearchState {
    UdpSet set;
    std::vector<_DSDEVICE> found;
    std::unique_ptr<uint8_t[]> request;
};

int32_t send_search(SearchState &st, uint32_t dst)
{
    size_t len = build_search_request(st.request.get(), st.found.data(), st.found.size());
    return udp_send(st.set, dst, kFramedUdpPort, st.request.get(), len, SockKind::reply);
}

} // namespace

int32_t udp_search(uint32_t dst, vuve_search_cb on_device, const Timing &timing)
{
    const bool directed = !is_broadcast_target(dst);
    const uint32_t target = directed ? dst : 0xFFFFFFFFu;

    SearchState st;
    st.request.reset(new (std::nothrow) uint8_t[8 + 12 * kSearchMaxDevices]);
    if (!st.request)
        return raw(Ir::nomem);
    try {
        st.found.reserve(kSearchMaxDevices);
    } catch (const std::bad_alloc &) {
        return raw(Ir::nomem);
    }

    if (udp_open_sockets(st.set, true) != raw(Ir::ok))
        return raw(Ir::network);

    int32_t passes = 0;
    const int32_t tries = timing.tries;
    do {
        if (send_search(st, target) != raw(Ir::ok))
            return raw(Ir::network);
        bool new_this_pass = false;

        // The pass ends when no device answered for the whole wait. Only a
        // reply that decodes into a device restarts the wait: datagrams that
        // pass the first checks but describe nothing must not keep the pass
        // (and the library lock) open for as long as someone sends them.
        uint32_t quiet_since = tick_ms();
        for (;;) {
            const uint32_t quiet = tick_ms() - quiet_since;
            if (quiet >= timing.wait_ms)
                break;
            Timing rest = timing;
            rest.wait_ms = timing.wait_ms - quiet;
            uint8_t buf[40];
            UdpDatagram got;
            int32_t r = udp_wait_reply(st.set, 0xFF, 0, buf, sizeof buf, got, rest);
            if (r == raw(Ir::timeout))
                break;
            if (r != raw(Ir::ok))
                return r;

            SearchReply reply;
            if (!decode_search_reply(buf, got.len, got.kind, got.from, got.local, directed, reply))
                continue;
            quiet_since = tick_ms();

            _DSDEVICE *known = nullptr;
            for (_DSDEVICE &d : st.found) {
                if (same_search_device(d, reply)) {
                    known = &d;
                    break;
                }
            }
            if (known != nullptr) {
                refresh_search_device(*known, reply);
                continue;
            }

            st.found.push_back(reply.dev);
            if (on_device != nullptr && on_device(&st.found.back()) == 0)
                return raw(Ir::cancelled);
            new_this_pass = true;
            if (static_cast<int32_t>(st.found.size()) >= kSearchMaxDevices)
                return kSearchMaxDevices;
            if (directed && (reply.dev.flags & VUVE_DEV_LEGACY) == 0)
                return 1;
        }

        if (on_device != nullptr && on_device(nullptr) == 0)
            return raw(Ir::cancelled);
        passes = new_this_pass ? 1 : passes + 1;
    } while (passes < tries);

    if (directed && st.found.empty())
        return raw(Ir::timeout);
    return static_cast<int32_t>(st.found.size());
}

} // namespace vuve
