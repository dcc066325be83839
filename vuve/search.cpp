/*
 * Runs a search in passes: each sends a request that lists the devices found so far, then collects
 * replies until a quiet period has passed. A reply either refreshes a device in the list or adds a
 * new one and reports it through the callback. udp_search keeps its state in a local object,
 * whereas library_search holds a lock for the whole run and works on a copy of the shared timing.
 */
#include "search.h"

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "result.h"
#include "search_reply.h"
#include "timing.h"
#include "udp.h"
#include "vuve_defs.h"

namespace vuve {

namespace {

// Also guards g_search_timing. Under library_search the callback runs with it held, so the
// callback must not call library_search or the timing setters: the mutex is not recursive.
std::mutex g_search_lock;   // held by a whole search
Timing g_search_timing;

struct SearchState {
    UdpSet set;
    std::vector<_DSDEVICE> found;
    std::unique_ptr<uint8_t[]> request;
};

Ir send_search(SearchState &st, uint32_t dst)
{
    size_t len = build_search_request(st.request.get(), st.found.data(), st.found.size());
    return udp_send(st.set, dst, kFramedUdpPort, st.request.get(), len, SockKind::reply);
}

} // namespace

Ir udp_search(uint32_t dst, vuve_search_cb on_device, const Timing &timing, int32_t *found)
{
    *found = 0;
    const bool directed = !is_broadcast_target(dst);
    const uint32_t target = directed ? dst : 0xFFFFFFFFu;

    SearchState st;
    // Room for the longest request, 8 + 12 * 1024 = 12296 bytes, so that no pass has to allocate.
    st.request.reset(new (std::nothrow) uint8_t[8 + 12 * kSearchMaxDevices]);
    if (!st.request)
        return Ir::nomem;
    try {
        // With the full capacity reserved, push_back does not move the entries, and pointers given
        // to the callback stay valid until the search returns.
        st.found.reserve(kSearchMaxDevices);
    } catch (const std::bad_alloc &) {
        return Ir::nomem;
    }

    if (timing.stop_asked())
        return Ir::cancelled;
    if (udp_open_sockets(st.set, true) != Ir::ok)
        return Ir::network;

    int32_t passes = 0;
    const int32_t tries = timing.tries;
    do {
        if (send_search(st, target) != Ir::ok)
            return Ir::network;
        bool new_this_pass = false;

        // The pass ends when no device answered for the whole wait. Only a
        // reply that decodes into a device restarts the wait: datagrams that
        // pass the first checks but describe nothing must not keep the pass
        // (and the library lock) open for as long as someone sends them.
        uint32_t quiet_since = tick_ms();
        for (;;) {
            // The unsigned difference stays right when the tick counter wraps.
            const uint32_t quiet = tick_ms() - quiet_since;
            if (quiet >= timing.wait_ms)
                break;
            Timing rest = timing;
            rest.wait_ms = timing.wait_ms - quiet;
            uint8_t buf[40];
            UdpDatagram got;
            Ir r = udp_wait_reply(st.set, 0xFF, 0, buf, sizeof buf, got, rest);
            if (r == Ir::timeout)
                break;
            if (r != Ir::ok)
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
                // A known device has restarted the wait, but it is not reported again and does not
                // count as news for the pass.
                refresh_search_device(*known, reply);
                continue;
            }

            st.found.push_back(reply.dev);
            if (on_device != nullptr && on_device(&st.found.back()) == 0)
                return Ir::cancelled;
            new_this_pass = true;
            *found = static_cast<int32_t>(st.found.size());
            if (*found >= kSearchMaxDevices)
                return Ir::ok;
            // One framed answer completes a directed search; after a legacy one it goes on
            // listening.
            if (directed && (reply.dev.flags & VUVE_DEV_LEGACY) == 0)
                return Ir::ok;
        }

        // A null device tells the callback that a pass has ended; the early returns above skip
        // this call.
        if (on_device != nullptr && on_device(nullptr) == 0)
            return Ir::cancelled;
        // With tries = 3, a pass that finds a device sets passes to 1 and two passes without news
        // bring it to 3, which ends the loop. With tries 0 or 1 there is a single pass.
        passes = new_this_pass ? 1 : passes + 1;
    } while (passes < tries);

    if (directed && st.found.empty())
        return Ir::timeout;
    *found = static_cast<int32_t>(st.found.size());
    return Ir::ok;
}

Ir library_search(uint32_t dst, vuve_search_cb on_device, int stop_fd)
{
    std::lock_guard<std::mutex> guard(g_search_lock);
    Timing timing = g_search_timing;
    timing.stop_fd = stop_fd;
    int32_t found = 0;   // the count is not part of the public answer
    return udp_search(dst, on_device, timing, &found);
}

void library_search_timing(int32_t wait_ms, int32_t tries)
{
    std::lock_guard<std::mutex> guard(g_search_lock);
    if (wait_ms >= 0)
        g_search_timing.wait_ms = static_cast<uint32_t>(wait_ms);
    if (tries >= 0)
        g_search_timing.tries = tries;
}

void library_search_timing_reset()
{
    std::lock_guard<std::mutex> guard(g_search_lock);
    g_search_timing = Timing{};
}

} // namespace vuve
