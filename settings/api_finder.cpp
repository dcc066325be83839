/*
 * Runs searches one after another through the device interface and gathers the devices that
 * answer. Each search lends a list of its own to the callback through g_found, then merges it into
 * the caller's list by MAC address. find and find_again both set the timing, broadcast, and then
 * ask each usable address. Only find reports an error or heeds the stop function.
 */
#include "api_finder.h"

#include <algorithm>
#include <mutex>

#include "device_api.h"
#include "ds_text.h"

namespace sorvel {

namespace {

// The search callback has no context argument: one search of a finder runs
// at a time, into this list.
std::mutex g_search_lock;
// Points to the running search's list and is null between searches; set and cleared under
// g_search_lock.
std::vector<_DSDEVICE> *g_found = nullptr;

int32_t collect(_DSDEVICE *dev)
{
    if (dev != nullptr && g_found != nullptr)
        g_found->push_back(*dev);
    return 1;
}

void add_new(std::vector<_DSDEVICE> &found, const std::vector<_DSDEVICE> &more)
{
    for (const _DSDEVICE &d : more) {
        // The first record of a MAC address stays, and a later one is dropped even if its IP
        // address differs. As found grows in the loop, repeats within more are caught too.
        const bool have = std::any_of(found.begin(), found.end(), [&d](const _DSDEVICE &f) {
            return std::equal(d.mac1, d.mac1 + 6, f.mac1);
        });
        if (!have)
            found.push_back(d);
    }
}

std::vector<uint32_t> directed_targets(const std::vector<std::string> &addresses)
{
    std::vector<uint32_t> out;
    for (const std::string &a : addresses) {
        // Texts that do not parse are passed over silently. All ones is left out because search
        // would take it as a second broadcast.
        if (const auto ip = parse_ipv4(a); ip && *ip != 0 && *ip != 0xFFFFFFFFu)
            out.push_back(*ip);
    }
    return out;
}

} // namespace

ApiFinder::ApiFinder(DeviceApi &api, int32_t wait_ms, int32_t tries, std::function<bool()> stopped)
    : m_api(api), m_wait_ms(wait_ms), m_tries(tries), m_stopped(std::move(stopped))
{
}

int32_t ApiFinder::search(uint32_t target, std::vector<_DSDEVICE> &found)
{
    std::vector<_DSDEVICE> more;
    int32_t r;
    {
        std::lock_guard<std::mutex> g(g_search_lock);
        // The lock is held for the whole search, so a finder on another thread waits here instead
        // of redirecting the callback to its own list.
        g_found = &more;
        r = m_api.search(target, collect, -1);   // ends at a reply or a pass: the run stops between devices
        g_found = nullptr;
    }
    add_new(found, more);
    return r;
}

int32_t ApiFinder::find(const std::vector<std::string> &addresses, std::vector<_DSDEVICE> &found)
{
    m_api.set_search_timing(m_wait_ms, m_tries);
    const int32_t r = search(0xFFFFFFFFu, found);
    // A broadcast that times out is no failure, as a directed search may still reach a device; any
    // other error ends the find before those begin.
    if (r != VUVE_OK && r != VUVE_ERR_TIMEOUT)
        return r;
    for (uint32_t ip : directed_targets(addresses)) {
        // Asked only between searches, so one under way runs to its end. A stop still returns
        // VUVE_OK, with the devices found so far.
        if (m_stopped && m_stopped())
            break;
        (void)search(ip, found);   // an address that does not answer is no failure
    }
    return VUVE_OK;
}

void ApiFinder::find_again(const std::vector<std::string> &addresses, bool quick,
                           std::vector<_DSDEVICE> &found)
{
    m_api.set_search_timing(m_wait_ms, quick ? 1 : m_tries);
    (void)search(0xFFFFFFFFu, found);
    for (uint32_t ip : directed_targets(addresses))
        (void)search(ip, found);
}

} // namespace sorvel
