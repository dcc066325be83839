// The bytes of the rtnetlink requests behind the neighbour entries, host
// routes and uid rules, checked without sending them.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>
#include <netlink/msg.h>

#include "vksock/nlmsg.h"

using namespace vuve;

namespace {

uint32_t ip4(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// A request taken apart: header, family header and attributes by type.
struct Parsed {
    nlmsghdr hdr{};
    std::vector<uint8_t> family_hdr;
    std::map<uint16_t, std::vector<uint8_t>> attrs;
    // The map keeps the first payload of a type, so a repeated attribute would be invisible
    // without this count.
    int duplicate_attrs = 0;
};

// Copies the netlink header and the family header, then walks the attributes up to nlmsg_len. The
// family size must be that of the struct the message type carries, or the walk starts at the wrong
// place. The result owns its bytes and outlives the message.
Parsed parse(nl_msg *msg, size_t family_size)
{
    Parsed p;
    const nlmsghdr *h = nlmsg_hdr(msg);
    // Headers are copied out with memcpy rather than read through cast pointers, which avoids
    // alignment and aliasing trouble.
    std::memcpy(&p.hdr, h, sizeof p.hdr);
    const auto *base = reinterpret_cast<const uint8_t *>(h);
    size_t off = NLMSG_HDRLEN;
    p.family_hdr.assign(base + off, base + off + family_size);
    off += NLMSG_ALIGN(family_size);
    while (off + sizeof(rtattr) <= h->nlmsg_len) {
        rtattr a{};
        std::memcpy(&a, base + off, sizeof a);
        // A length below the 4-byte header would stall the walk and one past the end would read
        // outside the message. Stopping here leaves the offset short, which the check after the
        // loop reports.
        if (a.rta_len < sizeof a || off + a.rta_len > h->nlmsg_len)
            break;
        // The payload stops at rta_len, without padding: the name "lo" with its zero has length 7,
        // gives 3 payload bytes, and the next attribute starts 8 bytes on.
        std::vector<uint8_t> payload(base + off + RTA_LENGTH(0), base + off + a.rta_len);
        if (!p.attrs.emplace(a.rta_type, payload).second)
            ++p.duplicate_attrs;
        off += RTA_ALIGN(a.rta_len);
    }
    EXPECT_EQ(off, h->nlmsg_len) << "attributes do not fill the message exactly";
    return p;
}

// Keeps the host's byte order, as netlink does for integers; addresses from ip4 are in network
// order already.
std::vector<uint8_t> bytes_of(uint32_t v)
{
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

constexpr uint8_t kMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x07};

TEST(NlOps, EveryOpHasOneRowAndCreatesOnlyExclusively)
{
    // Listed by hand: a new operation has to be added here to be covered.
    for (NlOp op : {NlOp::neigh_create, NlOp::neigh_delete, NlOp::route_create,
                    NlOp::route_delete, NlOp::rule_create, NlOp::rule_delete}) {
        int rows = 0;
        for (const NlOpRow &row : kNlOps)
            rows += row.op == op ? 1 : 0;
        EXPECT_EQ(rows, 1);
        const NlOpRow &row = nl_op_row(op);
        bool create =
            op == NlOp::neigh_create || op == NlOp::route_create || op == NlOp::rule_create;
        // In a delete request the bits of NLM_F_REPLACE and NLM_F_EXCL mean non-recursive and
        // bulk, so for delete rows these checks rule those out as well.
        EXPECT_EQ(row.flags & NLM_F_REPLACE, 0) << "nothing that is there may be replaced";
        EXPECT_EQ((row.flags & NLM_F_CREATE) != 0, create);
        EXPECT_EQ((row.flags & NLM_F_EXCL) != 0, create);
        EXPECT_NE(row.flags & NLM_F_ACK, 0) << "every change is acknowledged";
    }
}

// The whole neighbour request, byte for byte (sequence and port are filled in
// when it is sent).
TEST(NeighMsg, CreateIsExclusivePermanentEntryWithAddressMacAndMark)
{
    NeighEntry e;
    e.ifindex = 7;
    e.ip = ip4("203.0.113.7");
    std::memcpy(e.mac, kMac, 6);
    e.protocol = 0xb5;
    NlMsgPtr msg = build_neigh_msg(NlOp::neigh_create, e);
    ASSERT_TRUE(msg);
    const nlmsghdr *h = nlmsg_hdr(msg.get());
    // 56 is 16 for the netlink header, 12 for ndmsg, and 8, 12 and 8 for the attributes. Integers
    // appear low byte first, so the flags 0x0605 read 05 06. An attribute's length leaves out its
    // padding (10 for the MAC, 5 for the mark), but the padding is compared too and must be zero.
    const uint8_t expected[] = {
        56, 0, 0, 0,                       // length
        RTM_NEWNEIGH, 0,                   // type
        0x05, 0x06,                        // REQUEST|ACK, EXCL|CREATE
        0, 0, 0, 0, 0, 0, 0, 0,            // sequence, port
        AF_INET, 0, 0, 0,                  // family, pad
        7, 0, 0, 0,                        // ifindex
        NUD_PERMANENT, 0, 0, 0,            // state, flags, type
        8, 0, NDA_DST, 0, 203, 0, 113, 7,  // destination
        10, 0, NDA_LLADDR, 0, 0x02, 0x00, 0x5e, 0x10, 0x00, 0x07, 0, 0,
        5, 0, NDA_PROTOCOL, 0, 0xb5, 0, 0, 0,  // the program's mark
    };
    // Must stop the test on a mismatch, since memcmp reads the full expected length.
    ASSERT_EQ(h->nlmsg_len, sizeof expected);
    EXPECT_EQ(0, std::memcmp(h, expected, sizeof expected));
}

TEST(NeighMsg, DeleteNamesAddressAndInterfaceOnly)
{
    NeighEntry e;
    e.ifindex = 3;
    e.ip = ip4("198.51.100.20");
    // Set on purpose: the single attribute expected below shows that the MAC does not go into a
    // delete request.
    std::memcpy(e.mac, kMac, 6);
    NlMsgPtr msg = build_neigh_msg(NlOp::neigh_delete, e);
    ASSERT_TRUE(msg);
    Parsed p = parse(msg.get(), sizeof(ndmsg));
    EXPECT_EQ(p.hdr.nlmsg_type, RTM_DELNEIGH);
    EXPECT_EQ(p.hdr.nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK);
    ndmsg ndm{};
    std::memcpy(&ndm, p.family_hdr.data(), sizeof ndm);
    EXPECT_EQ(ndm.ndm_family, AF_INET);
    EXPECT_EQ(ndm.ndm_ifindex, 3);
    ASSERT_EQ(p.attrs.size(), 1u);
    EXPECT_EQ(p.attrs[NDA_DST], bytes_of(e.ip));
}

// Each builder must return an empty pointer for an operation of another table, rather than a
// message whose type and body disagree.
TEST(NlMsg, OpOfTheOtherTableBuildsNothing)
{
    EXPECT_FALSE(build_neigh_msg(NlOp::route_create, NeighEntry{}));
    EXPECT_FALSE(build_neigh_msg(NlOp::rule_delete, NeighEntry{}));
    EXPECT_FALSE(build_route_msg(NlOp::neigh_create, HostRoute{}));
    EXPECT_FALSE(build_route_msg(NlOp::rule_create, HostRoute{}));
    EXPECT_FALSE(build_rule_msg(NlOp::route_create, UidRule{}));
    EXPECT_FALSE(build_rule_msg(NlOp::neigh_delete, UidRule{}));
}

// The rule that sends one user's traffic to that user's table: uid range,
// table (above 255, so only in the attribute), priority and mark.
TEST(RuleMsg, UidRangeTablePriorityAndMark)
{
    // The table number is 0x50000000 plus the uid: 1000 is 0x3e8. The rule for uid 0 further down
    // uses 0x50000000 itself.
    const UidRule rule{.uid_first = 1000, .uid_last = 1000, .table = 0x500003e8u,
                       .priority = 32700, .protocol = 0xb5};
    for (NlOp op : {NlOp::rule_create, NlOp::rule_delete}) {
        NlMsgPtr msg = build_rule_msg(op, rule);
        ASSERT_TRUE(msg);
        Parsed p = parse(msg.get(), sizeof(fib_rule_hdr));
        EXPECT_EQ(p.hdr.nlmsg_type, op == NlOp::rule_create ? RTM_NEWRULE : RTM_DELRULE);
        EXPECT_EQ(p.hdr.nlmsg_flags, nl_op_row(op).flags);
        fib_rule_hdr frh{};
        std::memcpy(&frh, p.family_hdr.data(), sizeof frh);
        EXPECT_EQ(frh.family, AF_INET);
        EXPECT_EQ(frh.action, FR_ACT_TO_TBL);
        // The header field is one byte wide and cannot hold this number, so it must say
        // unspecified and leave the table to FRA_TABLE.
        EXPECT_EQ(frh.table, RT_TABLE_UNSPEC);
        EXPECT_EQ(frh.src_len + frh.dst_len, 0);
        // The kernel's range is two 32-bit values, first and last uid, both included; equal values
        // select one user.
        std::vector<uint8_t> range(8);
        const uint32_t uids[2] = {1000, 1000};
        std::memcpy(range.data(), uids, sizeof uids);
        const std::map<uint16_t, std::vector<uint8_t>> attrs = {
            {FRA_TABLE, bytes_of(0x500003e8u)},
            {FRA_PRIORITY, bytes_of(32700)},
            {FRA_UID_RANGE, range},
            {FRA_PROTOCOL, {0xb5}},
        };
        // Comparing the whole map also rejects extras, such as an input interface on a rule that
        // did not ask for local_only.
        EXPECT_EQ(p.attrs, attrs);
    }
}

// A rule for local traffic only names the loopback link as input, in
// creation and deletion alike (the kernel deletes only a rule whose every
// attribute matches).
TEST(RuleMsg, LocalOnlyRuleNamesLoopbackAsInput)
{
    const UidRule rule{.uid_first = 0, .uid_last = 0, .table = 0x50000000u, .priority = 32700,
                       .protocol = 0xb5, .local_only = true};
    for (NlOp op : {NlOp::rule_create, NlOp::rule_delete}) {
        NlMsgPtr msg = build_rule_msg(op, rule);
        ASSERT_TRUE(msg);
        Parsed p = parse(msg.get(), sizeof(fib_rule_hdr));
        // The terminating zero is part of the payload. A missing attribute reads as an empty
        // vector here and fails the comparison.
        EXPECT_EQ(p.attrs[FRA_IIFNAME], (std::vector<uint8_t>{'l', 'o', 0}));
        // The four attributes of an ordinary rule plus the interface name.
        EXPECT_EQ(p.attrs.size(), 5u);
    }
}

// The question for the kernel's own route, byte for byte: no
// acknowledgement asked, the matching route and its table wanted, the
// destination and the user.
TEST(RouteQueryMsg, AsksForTheMatchingRouteOfOneUser)
{
    NlMsgPtr msg = build_route_query_msg(ip4("10.1.1.5"), 1000);
    ASSERT_TRUE(msg);
    const nlmsghdr *h = nlmsg_hdr(msg.get());
    // 44 is 16 for the netlink header, 12 for rtmsg and two attributes of 8. The flags are 0x1000
    // (lookup table) and 0x2000 (FIB match), together 0x3000, stored as 00 30 00 00; uid 1000 is
    // 0x03e8, stored as e8 03.
    const uint8_t expected[] = {
        44, 0, 0, 0,                   // length
        RTM_GETROUTE, 0,               // type
        0x01, 0x00,                    // REQUEST only
        0, 0, 0, 0, 0, 0, 0, 0,        // sequence, port
        AF_INET, 32, 0, 0,             // family, dst_len, src_len, tos
        0, 0, 0, 0,                    // table, protocol, scope, type
        0x00, 0x30, 0, 0,              // flags: FIB_MATCH | LOOKUP_TABLE
        8, 0, RTA_DST, 0, 10, 1, 1, 5,  // destination
        8, 0, RTA_UID, 0, 0xe8, 0x03, 0, 0,  // uid 1000
    };
    ASSERT_EQ(h->nlmsg_len, sizeof expected);
    EXPECT_EQ(0, std::memcmp(h, expected, sizeof expected));
}

// Builds what the kernel sends back: messages one after another.
class Answer {
public:
    // An error message answering sequence seq with errno err.
    Answer &error(uint32_t seq, int err)
    {
        nlmsgerr e{};
        // Netlink carries errno values negated; the parser is expected to hand back the positive
        // one.
        e.error = -err;
        return message(NLMSG_ERROR, seq, &e, sizeof e, {});
    }
    // A route message with the given header fields and u32 attributes.
    Answer &route(uint32_t seq, const rtmsg &rtm,
                  const std::vector<std::pair<uint16_t, std::vector<uint8_t>>> &attrs)
    {
        return message(RTM_NEWROUTE, seq, &rtm, sizeof rtm, attrs);
    }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    // Puts together one message and appends it to the buffer, so chained calls give several
    // messages in a row as one receive could. Returning the object makes the chaining possible.
    Answer &message(uint16_t type, uint32_t seq, const void *head, size_t head_len,
                    const std::vector<std::pair<uint16_t, std::vector<uint8_t>>> &attrs)
    {
        // The vector starts zeroed, so padding after the header and after each attribute is zero.
        std::vector<uint8_t> body(NLMSG_ALIGN(head_len));
        std::memcpy(body.data(), head, head_len);
        for (const auto &[attr_type, payload] : attrs) {
            rtattr a{};
            a.rta_type = attr_type;
            // The length counts header and payload but not padding, while the resize below
            // reserves the padded size: 4 payload bytes give 8, an empty payload gives 4.
            a.rta_len = static_cast<unsigned short>(RTA_LENGTH(payload.size()));
            const size_t at = body.size();
            body.resize(at + RTA_SPACE(payload.size()));
            std::memcpy(body.data() + at, &a, sizeof a);
            // An empty vector may have a null data pointer, which memcpy must not be given.
            if (!payload.empty())
                std::memcpy(body.data() + at + RTA_LENGTH(0), payload.data(), payload.size());
        }
        nlmsghdr h{};
        // Covers header and body: a route with one 32-bit attribute is 16 + 12 + 8 = 36 bytes. The
        // cut-short case below depends on this.
        h.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(body.size()));
        h.nlmsg_type = type;
        h.nlmsg_seq = seq;
        const size_t at = bytes_.size();
        bytes_.resize(at + NLMSG_SPACE(body.size()));
        std::memcpy(bytes_.data() + at, &h, sizeof h);
        std::memcpy(bytes_.data() + at + NLMSG_HDRLEN, body.data(), body.size());
        return *this;
    }
    std::vector<uint8_t> bytes_;
};

// The table argument is one byte, as in rtmsg; for larger numbers tests pass RT_TABLE_UNSPEC and
// add RTA_TABLE.
rtmsg route_header(uint8_t table, uint8_t dst_len, uint8_t type = RTN_UNICAST,
                   uint8_t protocol = RTPROT_BOOT)
{
    rtmsg rtm{};
    rtm.rtm_family = AF_INET;
    rtm.rtm_table = table;
    rtm.rtm_dst_len = dst_len;
    rtm.rtm_type = type;
    rtm.rtm_protocol = protocol;
    return rtm;
}

// The kernel's answer read back: the route's table (from the attribute when
// the number is above 255), prefix, type, protocol, link and whether it has
// several next hops; an error's errno; messages for another request skipped.
TEST(RouteAnswerParse, RouteErrorAndOtherRequests)
{
    // Reused for all the parses, so each one must also clear what the one before left behind.
    RouteAnswer out;
    Answer vpn;
    // Both messages name the same table; only the second, with sequence 1, has an interface, so
    // reading 9 shows that the message with sequence 7 was skipped.
    vpn.route(7, route_header(RT_TABLE_UNSPEC, 0), {{RTA_TABLE, bytes_of(51820)}})
        .route(1, route_header(RT_TABLE_UNSPEC, 0), {{RTA_TABLE, bytes_of(51820)},
                                                     {RTA_OIF, bytes_of(9)}});
    ASSERT_TRUE(parse_route_answer(vpn.bytes().data(), vpn.bytes().size(), 1, out));
    EXPECT_EQ(out.error, 0);
    EXPECT_EQ(out.table, 51820u);
    EXPECT_EQ(out.prefix, 0);
    EXPECT_EQ(out.oif, 9);
    EXPECT_FALSE(out.multipath);

    Answer own;
    own.route(1, route_header(RT_TABLE_UNSPEC, 32, RTN_UNICAST, 0xb5),
              {{RTA_TABLE, bytes_of(0x500003e8u)}, {RTA_OIF, bytes_of(4)}});
    ASSERT_TRUE(parse_route_answer(own.bytes().data(), own.bytes().size(), 1, out));
    EXPECT_EQ(out.table, 0x500003e8u);
    EXPECT_EQ(out.prefix, 32);
    EXPECT_EQ(out.protocol, 0xb5);
    EXPECT_EQ(out.type, RTN_UNICAST);

    Answer multi;
    // The attribute is empty: its presence alone must set the flag.
    multi.route(1, route_header(RT_TABLE_MAIN, 0), {{RTA_MULTIPATH, {}}});
    ASSERT_TRUE(parse_route_answer(multi.bytes().data(), multi.bytes().size(), 1, out));
    EXPECT_TRUE(out.multipath);
    // The parse before left 4 here, so 0 shows that the old value was cleared. The table comes
    // from the header this time, as there is no RTA_TABLE.
    EXPECT_EQ(out.oif, 0);
    EXPECT_EQ(out.table, static_cast<uint32_t>(RT_TABLE_MAIN));

    Answer none;
    none.error(1, ENETUNREACH);
    ASSERT_TRUE(parse_route_answer(none.bytes().data(), none.bytes().size(), 1, out));
    EXPECT_EQ(out.error, ENETUNREACH);

    Answer other;
    other.error(2, EHOSTUNREACH);
    EXPECT_FALSE(parse_route_answer(other.bytes().data(), other.bytes().size(), 1, out))
        << "an answer to another request";
    Answer cut;
    cut.route(1, route_header(RT_TABLE_MAIN, 0), {{RTA_OIF, bytes_of(4)}});
    // Only 20 bytes are passed while the header announces 36, so the parser must refuse instead of
    // reading on.
    EXPECT_FALSE(parse_route_answer(cut.bytes().data(), NLMSG_HDRLEN + 4, 1, out))
        << "a message cut short";
}

struct RouteCase {
    const char *name;
    NlOp op;
    HostRoute route;
    uint16_t type;
    // The complete expected set: an attribute that is not listed must not be in the message.
    std::map<uint16_t, std::vector<uint8_t>> attrs;
};

// googletest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const RouteCase &c, std::ostream *os)
{
    *os << c.name;
}

// Sets no table and no gateway: the cases expect the main table from the default and no
// RTA_GATEWAY.
HostRoute on_link_route()
{
    HostRoute r;
    r.priority = 4242;
    r.dest = ip4("203.0.113.7");
    r.oif = 4;
    r.prefsrc = ip4("192.0.2.1");
    return r;
}

// Unlike the on-link route this one covers a /24, so the destination has its last byte zero, and
// it has universe scope because it goes through a gateway.
HostRoute gateway_route()
{
    HostRoute r;
    r.priority = 276;
    r.dest = ip4("198.51.100.0");
    r.prefix = 24;
    r.scope = RT_SCOPE_UNIVERSE;
    r.oif = 4;
    r.gateway = ip4("192.0.2.254");
    r.prefsrc = ip4("192.0.2.1");
    return r;
}

// A row as read back from another table, made by someone else: no source, no
// interface (multipath), table number above 255.
HostRoute foreign_route()
{
    HostRoute r;
    r.dest = ip4("203.0.113.7");
    r.table = 1000;
    r.tos = 0x10;
    r.protocol = RTPROT_BOOT;
    r.scope = RT_SCOPE_UNIVERSE;
    // Zero is still a value to send: the case expects RTA_PRIORITY with 0, whereas the unset
    // interface, gateway and source produce no attribute.
    r.priority = 0;
    return r;
}

uint32_t u32(int v)
{
    return static_cast<uint32_t>(v);
}

// For integers in the case table, which keeps them apart from addresses passed to bytes_of
// directly.
std::vector<uint8_t> le32(uint32_t v)
{
    return bytes_of(v);  // host order, as netlink carries integers
}

const RouteCase kRouteCases[] = {
    {"create_on_link", NlOp::route_create, on_link_route(), RTM_NEWROUTE,
     {{RTA_DST, bytes_of(ip4("203.0.113.7"))},
      {RTA_TABLE, le32(RT_TABLE_MAIN)},
      {RTA_PRIORITY, le32(4242)},
      {RTA_OIF, le32(4)},
      {RTA_PREFSRC, bytes_of(ip4("192.0.2.1"))}}},
    {"create_through_gateway", NlOp::route_create, gateway_route(), RTM_NEWROUTE,
     {{RTA_DST, bytes_of(ip4("198.51.100.0"))},
      {RTA_TABLE, le32(RT_TABLE_MAIN)},
      {RTA_PRIORITY, le32(276)},
      {RTA_OIF, le32(4)},
      {RTA_GATEWAY, bytes_of(ip4("192.0.2.254"))},
      {RTA_PREFSRC, bytes_of(ip4("192.0.2.1"))}}},
    {"delete_on_link", NlOp::route_delete, on_link_route(), RTM_DELROUTE,
     {{RTA_DST, bytes_of(ip4("203.0.113.7"))},
      {RTA_TABLE, le32(RT_TABLE_MAIN)},
      {RTA_PRIORITY, le32(4242)},
      {RTA_OIF, le32(4)},
      {RTA_PREFSRC, bytes_of(ip4("192.0.2.1"))}}},
    {"delete_naming_the_writers_start", NlOp::route_delete,
     [] {
         // The same route with a realm must gain exactly one attribute, RTA_FLOW; the other cases
         // leave the realm unset and expect none.
         HostRoute r = on_link_route();
         r.realm = 0x34567890u;
         return r;
     }(),
     RTM_DELROUTE,
     {{RTA_DST, bytes_of(ip4("203.0.113.7"))},
      {RTA_TABLE, le32(RT_TABLE_MAIN)},
      {RTA_PRIORITY, le32(4242)},
      {RTA_OIF, le32(4)},
      {RTA_PREFSRC, bytes_of(ip4("192.0.2.1"))},
      {RTA_FLOW, le32(0x34567890u)}}},
    {"delete_foreign", NlOp::route_delete, foreign_route(), RTM_DELROUTE,
     {{RTA_DST, bytes_of(ip4("203.0.113.7"))},
      {RTA_TABLE, le32(1000)},
      {RTA_PRIORITY, le32(0)}}},
};

class RouteMsg : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteMsg, HeaderAndAttributes)
{
    const RouteCase &c = GetParam();
    NlMsgPtr msg = build_route_msg(c.op, c.route);
    ASSERT_TRUE(msg);
    Parsed p = parse(msg.get(), sizeof(rtmsg));
    EXPECT_EQ(p.hdr.nlmsg_type, c.type);
    // Compared with the operation's own row, whose flags the NlOps test checks.
    EXPECT_EQ(p.hdr.nlmsg_flags, nl_op_row(c.op).flags);
    rtmsg rtm{};
    std::memcpy(&rtm, p.family_hdr.data(), sizeof rtm);
    EXPECT_EQ(rtm.rtm_family, AF_INET);
    EXPECT_EQ(rtm.rtm_dst_len, c.route.prefix);
    EXPECT_EQ(rtm.rtm_src_len, 0);
    EXPECT_EQ(rtm.rtm_tos, c.route.tos);
    // Table 254 (main) fits the byte and appears in the header as well as in RTA_TABLE; table 1000
    // does not, so the header says unspecified. The cast gives both branches an unsigned type.
    EXPECT_EQ(rtm.rtm_table, c.route.table < 256 ? c.route.table : u32(RT_TABLE_UNSPEC));
    EXPECT_EQ(rtm.rtm_protocol, c.route.protocol);
    EXPECT_EQ(rtm.rtm_scope, c.route.scope);
    EXPECT_EQ(rtm.rtm_type, c.route.type);
    // Checked apart from the map below, which cannot show a repeated type.
    EXPECT_EQ(p.duplicate_attrs, 0);
    EXPECT_EQ(p.attrs, c.attrs);
}

INSTANTIATE_TEST_SUITE_P(Cases, RouteMsg, ::testing::ValuesIn(kRouteCases),
                         [](const auto &c) { return std::string(c.param.name); });

} // namespace
