// The rtnetlink socket: reads the host's links and IPv4 address, route and
// neighbour tables and
// carries out one table change, waiting for the kernel's acknowledgement.
#pragma once
#include <cstdint>
#include <vector>

#include "hosttables.h"
#include "nlmsg.h"
#include "reach_policy.h"
#include "result.h"

struct nl_sock;

namespace vuve {

class RtnlSocket {
public:
    RtnlSocket();  // connects; ok() tells whether that worked
    ~RtnlSocket();
    RtnlSocket(const RtnlSocket &) = delete;
    RtnlSocket &operator=(const RtnlSocket &) = delete;

    bool ok() const { return sock_ != nullptr; }

    // Fresh copies of the tables; internal result code (raw Ir).
    Ir read_addrs(std::vector<AddrRow> &out);
    // gateways, when given, receives the gateways of routes with several
    // next hops, which a HostRoute row does not hold.
    Ir read_routes(std::vector<HostRoute> &out, std::vector<uint32_t> *gateways = nullptr);
    Ir read_neighs(std::vector<NeighRow> &out);
    Ir read_links(std::vector<LinkRow> &out);
    // All four tables at once.
    Ir read_snapshot(HostSnapshot &out);

    // The kernel's answer to build_route_query_msg(dest, uid): raw Ir::ok
    // when it answered, with a route or with an error (out.error). Asked
    // over a socket of its own, so that no answer is left for the next
    // request of this one.
    Ir query_route(uint32_t dest, uint32_t uid, RouteAnswer &out);

    // Sends msg and waits for the kernel's answer; raw Ir::ok on success.
    Ir exec(nl_msg *msg);
    // The same, with the libnl result: 0, or a negative NLE_ code
    // (-NLE_EXIST when an exclusive create finds the entry there).
    int send(nl_msg *msg);

private:
    nl_sock *sock_ = nullptr;
};

// The internal code of a libnl result (0 or a negative NLE_ code).
Ir rtnl_result(int nl_err);

} // namespace vuve
