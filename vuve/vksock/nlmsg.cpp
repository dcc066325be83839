/*
 * Builds rtnetlink requests with libnl and decodes the kernel's answer to a route query, without
 * touching a socket. The builders for table changes check the op, fill the fixed header and let
 * start_msg take type and flags from kNlOps before they add attributes; the query builder sets its
 * own. NlMsgPtr owns the message throughout, so a failed append frees it and the caller gets null.
 * parse_route_answer works on raw received bytes and needs the sequence number the query was sent
 * with.
 */
#include "nlmsg.h"

#include <cstring>
#include <linux/if_ether.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <netlink/attr.h>
#include <netlink/msg.h>

namespace vuve {

void NlMsgFree::operator()(nl_msg *m) const
{
    nlmsg_free(m);
}

const NlOpRow &nl_op_row(NlOp op)
{
    for (const NlOpRow &row : kNlOps)
        if (row.op == op)
            return row;
    return kNlOps[0];  // unreachable: every NlOp has a row
}

namespace {

NlMsgPtr start_msg(NlOp op, const void *header, size_t size)
{
    const NlOpRow &row = nl_op_row(op);
    NlMsgPtr msg(nlmsg_alloc_simple(row.type, row.flags));
    // The fixed header has to go in before any attribute, padded to the netlink alignment, because
    // the kernel looks for the attributes right behind it. The const_cast only serves libnl's
    // signature; the bytes are copied.
    if (!msg || nlmsg_append(msg.get(), const_cast<void *>(header), size, NLMSG_ALIGNTO) < 0)
        return nullptr;
    return msg;
}

bool put_addr(nl_msg *msg, int type, uint32_t ip)
{
    return nla_put(msg, type, sizeof ip, &ip) == 0;
}

} // namespace

NlMsgPtr build_neigh_msg(NlOp op, const NeighEntry &entry)
{
    if (op != NlOp::neigh_create && op != NlOp::neigh_delete)
        return nullptr;
    const bool create = op == NlOp::neigh_create;
    ndmsg ndm{};
    ndm.ndm_family = AF_INET;
    ndm.ndm_ifindex = entry.ifindex;
    // A permanent entry is not aged out by the kernel, so it stays until it is deleted. A deletion
    // names the entry by interface and address alone, which is why state, MAC and protocol are
    // left out for it.
    ndm.ndm_state = create ? NUD_PERMANENT : 0;
    NlMsgPtr msg = start_msg(op, &ndm, sizeof ndm);
    if (!msg || !put_addr(msg.get(), NDA_DST, entry.ip))
        return nullptr;
    if (create && nla_put(msg.get(), NDA_LLADDR, ETH_ALEN, entry.mac) != 0)
        return nullptr;
    if (create && entry.protocol != 0 && nla_put_u8(msg.get(), NDA_PROTOCOL, entry.protocol) != 0)
        return nullptr;
    return msg;
}

NlMsgPtr build_route_msg(NlOp op, const HostRoute &route)
{
    if (op != NlOp::route_create && op != NlOp::route_delete)
        return nullptr;
    rtmsg rtm{};
    rtm.rtm_family = AF_INET;
    rtm.rtm_dst_len = route.prefix;
    rtm.rtm_tos = route.tos;
    // The header field is one byte wide: table 254 fits, but 1000 would be cut to 232. Larger
    // numbers are sent as unspecified here and RTA_TABLE below carries the full value.
    rtm.rtm_table = route.table < 256 ? static_cast<uint8_t>(route.table)
                                      : static_cast<uint8_t>(RT_TABLE_UNSPEC);
    rtm.rtm_protocol = route.protocol;
    rtm.rtm_scope = route.scope;
    rtm.rtm_type = route.type;
    NlMsgPtr msg = start_msg(op, &rtm, sizeof rtm);
    if (!msg)
        return nullptr;
    nl_msg *m = msg.get();
    bool ok = put_addr(m, RTA_DST, route.dest) && nla_put_u32(m, RTA_TABLE, route.table) == 0 &&
              nla_put_u32(m, RTA_PRIORITY, route.priority) == 0;
    // From here on a zero field is omitted instead of being sent as a zero value, and ok stops
    // further appends after the first failure.
    if (ok && route.oif != 0)
        ok = nla_put_u32(m, RTA_OIF, static_cast<uint32_t>(route.oif)) == 0;
    if (ok && route.gateway != 0)
        ok = put_addr(m, RTA_GATEWAY, route.gateway);
    if (ok && route.prefsrc != 0)
        ok = put_addr(m, RTA_PREFSRC, route.prefsrc);
    if (ok && route.realm != 0)
        ok = nla_put_u32(m, RTA_FLOW, route.realm) == 0;
    // The move is needed because msg inside a conditional expression would otherwise be copied,
    // which a unique_ptr forbids. When ok is false, msg still owns the message and frees it on
    // return.
    return ok ? std::move(msg) : nullptr;
}

NlMsgPtr build_rule_msg(NlOp op, const UidRule &rule)
{
    if (op != NlOp::rule_create && op != NlOp::rule_delete)
        return nullptr;
    fib_rule_hdr frh{};
    frh.family = AF_INET;
    frh.action = FR_ACT_TO_TBL;
    NlMsgPtr msg = start_msg(op, &frh, sizeof frh);
    if (!msg)
        return nullptr;
    nl_msg *m = msg.get();
    // Both ends are included, so a rule for the single user 1000 has 1000 in both.
    const fib_rule_uid_range range{.start = rule.uid_first, .end = rule.uid_last};
    bool ok = nla_put_u32(m, FRA_TABLE, rule.table) == 0 &&
              nla_put_u32(m, FRA_PRIORITY, rule.priority) == 0 &&
              nla_put(m, FRA_UID_RANGE, sizeof range, &range) == 0;
    if (ok && rule.protocol != 0)
        ok = nla_put_u8(m, FRA_PROTOCOL, rule.protocol) == 0;
    if (ok && rule.local_only)
        ok = nla_put_string(m, FRA_IIFNAME, "lo") == 0;
    return ok ? std::move(msg) : nullptr;
}

NlMsgPtr build_route_query_msg(uint32_t dest, uint32_t uid)
{
    rtmsg rtm{};
    rtm.rtm_family = AF_INET;
    rtm.rtm_dst_len = 32;
    // Without RTM_F_FIB_MATCH the kernel describes the resolved path to the one address, with
    // prefix length 32, and not the table entry that matched. RTM_F_LOOKUP_TABLE makes it report
    // the table really used.
    rtm.rtm_flags = RTM_F_LOOKUP_TABLE | RTM_F_FIB_MATCH;
    NlMsgPtr msg(nlmsg_alloc_simple(RTM_GETROUTE, NLM_F_REQUEST));
    if (!msg || nlmsg_append(msg.get(), &rtm, sizeof rtm, NLMSG_ALIGNTO) < 0)
        return nullptr;
    if (!put_addr(msg.get(), RTA_DST, dest) || nla_put_u32(msg.get(), RTA_UID, uid) != 0)
        return nullptr;
    return msg;
}

bool parse_route_answer(const void *buf, size_t len, uint32_t seq, RouteAnswer &out)
{
    out = RouteAnswer{};
    for (auto *h = static_cast<const nlmsghdr *>(buf); NLMSG_OK(h, len);
         h = NLMSG_NEXT(h, len)) {
        if (h->nlmsg_seq != seq)
            continue;
        if (h->nlmsg_type == NLMSG_ERROR) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                return false;
            const auto *e = static_cast<const nlmsgerr *>(NLMSG_DATA(h));
            // The kernel sends the errno negated, so -101 becomes 101 (ENETUNREACH). An error of 0
            // is a plain acknowledgement, holds no route and counts as no answer.
            out.error = -e->error;
            return out.error != 0;
        }
        if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
            continue;
        const auto *rtm = static_cast<const rtmsg *>(NLMSG_DATA(h));
        out.error = 0;
        // Only a first value, as this field is one byte; RTA_TABLE replaces it below when present.
        out.table = rtm->rtm_table;
        out.prefix = rtm->rtm_dst_len;
        out.type = rtm->rtm_type;
        out.protocol = rtm->rtm_protocol;
        auto left = static_cast<unsigned int>(RTM_PAYLOAD(h));
        for (const rtattr *a = RTM_RTA(rtm); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
            // The payload size is checked before each copy, so an attribute of unexpected length
            // leaves the field as it was.
            if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) == sizeof(uint32_t))
                std::memcpy(&out.table, RTA_DATA(a), sizeof out.table);
            else if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) == sizeof(uint32_t))
                std::memcpy(&out.oif, RTA_DATA(a), sizeof out.oif);
            else if (a->rta_type == RTA_MULTIPATH)
                out.multipath = true;
        }
        return true;
    }
    return false;
}


} // namespace vuve
