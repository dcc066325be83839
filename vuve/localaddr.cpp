/*
 * Gathers the host's IPv4 addresses into a fixed array that readers index without taking a lock. A
 * refresh fills a local array first and publishes it only when it holds an address, so a failed
 * one leaves the old list standing. The mutex only keeps two refreshes from interleaving.
 */
#include "localaddr.h"

#include <arpa/inet.h>
#include <atomic>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>

namespace vuve {

namespace {
std::mutex g_lock;
std::atomic<uint32_t> g_addrs[kLocalAddrMax];
std::atomic<int32_t> g_count{0};
} // namespace

int32_t local_addr_refresh()
{
    std::lock_guard<std::mutex> guard(g_lock);
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;

    uint32_t found[kLocalAddrMax];
    int n = 0;
    bool have_loopback = false;
    for (ifaddrs *ifa = list; ifa != nullptr && n < kLocalAddrMax; ifa = ifa->ifa_next) {
        // getifaddrs lists an interface that has no address with a null pointer, so that test must
        // come before the family is read.
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET)
            continue;
        if ((ifa->ifa_flags & IFF_UP) == 0)
            continue;
        if ((ifa->ifa_flags & IFF_LOOPBACK) != 0) {
            have_loopback = true;
            continue;
        }
        found[n++] = reinterpret_cast<const sockaddr_in *>(ifa->ifa_addr)->sin_addr.s_addr;
    }
    freeifaddrs(list);

    // A host whose only address is loopback still gets a working search of
    // devices simulated on 127.0.0.0/8.
    if (n == 0 && have_loopback)
        found[n++] = htonl(INADDR_LOOPBACK);
    if (n == 0)
        return 0;

    // The count is 0 while the slots are rewritten; the final release store makes them visible to
    // a reader that acquires the new count.
    g_count.store(0, std::memory_order_release);
    for (int i = 0; i < n; ++i)
        g_addrs[i].store(found[i], std::memory_order_relaxed);
    g_count.store(n, std::memory_order_release);
    return 1;
}

int32_t local_addr_count()
{
    return g_count.load(std::memory_order_acquire);
}

uint32_t local_addr_get(int32_t index)
{
    if (index < 0 || index >= local_addr_count())
        return 0xFFFFFFFFu;
    return g_addrs[index].load(std::memory_order_relaxed);
}

} // namespace vuve
