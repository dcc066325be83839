// The network helper's requests: the argument form shared by the library and
// sorvel-nethelper.
#include <arpa/inet.h>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vksock/nethelper_request.h"

using namespace vuve;

namespace {

// Pins the text form of a network helper request from both sides. Each table row pairs a list of
// words with the request it must give, or with nullopt when the list must be refused, and the
// parameterised test runs the parser over the rows and compares. The expected requests are built
// by request() from the same address and MAC values that the rows spell out as text. The last test
// goes the other way: it turns requests into words with nethelper_args and feeds those words back
// through parse. Addresses stay in network byte order, as inet_pton leaves them.
uint32_t ip4(const char *text)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a.s_addr;
}

constexpr uint8_t kMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x07};

NetRequest request(NetAction action, const char *ip, const char *local,
                   const uint8_t *mac = kMac)
{
    NetRequest r;
    r.action = action;
    r.ip = ip4(ip);
    r.local_ip = ip4(local);
    // The mac parameter is a plain pointer, so a caller must pass at least six readable bytes.
    std::memcpy(r.mac, mac, 6);
    return r;
}

std::optional<NetRequest> parse(const std::vector<const char *> &args)
{
    return parse_nethelper_args(args);
}

struct ArgsCase {
    const char *name;
    std::vector<const char *> args;
    // nullopt means that the parser must refuse the list as a whole.
    std::optional<NetRequest> expected;
};

// GoogleTest finds this overload by the argument's type and prints the case name; without it a
// failing case would show up as raw bytes.
void PrintTo(const ArgsCase &c, std::ostream *os)
{
    *os << c.name;
}

// Must stay above kArgsCases, which copies it: objects in one file are initialised in the order of
// their definitions.
const NetRequest kAdd = request(NetAction::add, "10.1.2.7", "192.0.2.1");
const NetRequest kSweep{.action = NetAction::sweep};

// The text of the same six bytes as kMac. The two must change together, since the add row compares
// the parsed text with those bytes.
constexpr const char *kM = "02:00:5e:10:00:07";
constexpr const char *kL = "192.0.2.1";

const ArgsCase kArgsCases[] = {
    {"add", {"add", "10.1.2.7", kM, kL}, kAdd},
    {"del_upper_case_mac", {"del", "10.1.2.7", "02:00:5E:10:00:07", kL},
     request(NetAction::del, "10.1.2.7", kL)},
    {"sweep", {"sweep"}, kSweep},

    {"no_arguments", {}, std::nullopt},
    {"verb_only", {"add"}, std::nullopt},
    {"sweep_with_argument", {"sweep", "10.1.2.7"}, std::nullopt},
    {"unknown_verb", {"replace", "10.1.2.7", kM, kL}, std::nullopt},
    {"verb_in_capitals", {"ADD", "10.1.2.7", kM, kL}, std::nullopt},
    {"old_neigh_form", {"neigh", "add", "10.1.2.7", kM, kL}, std::nullopt},
    {"without_mac", {"add", "10.1.2.7", kL}, std::nullopt},
    {"extra_argument", {"del", "10.1.2.7", kM, kL, "table"}, std::nullopt},
    {"empty_argument", {"add", "", kM, kL}, std::nullopt},

    {"address_three_parts", {"add", "10.1.2", kM, kL}, std::nullopt},
    {"address_with_prefix", {"add", "10.1.2.7/32", kM, kL}, std::nullopt},
    {"address_with_space", {"add", " 10.1.2.7", kM, kL}, std::nullopt},
    {"address_hexadecimal", {"add", "0xa.1.2.7", kM, kL}, std::nullopt},
    {"address_leading_zero", {"add", "10.1.2.07", kM, kL}, std::nullopt},
    {"address_octet_too_big", {"add", "10.1.2.256", kM, kL}, std::nullopt},
    {"address_ipv6", {"add", "2001:db8::7", kM, kL}, std::nullopt},
    {"address_zero", {"add", "0.0.0.0", kM, kL}, std::nullopt},
    {"address_this_network", {"add", "0.1.2.3", kM, kL}, std::nullopt},
    {"address_broadcast", {"add", "255.255.255.255", kM, kL}, std::nullopt},
    {"address_reserved", {"add", "240.0.0.7", kM, kL}, std::nullopt},
    {"address_multicast", {"add", "224.0.0.251", kM, kL}, std::nullopt},
    {"address_loopback", {"add", "127.0.0.2", kM, kL}, std::nullopt},
    {"local_loopback", {"add", "10.1.2.7", kM, "127.0.0.1"}, std::nullopt},
    {"local_zero", {"add", "10.1.2.7", kM, "0.0.0.0"}, std::nullopt},

    {"mac_dashes", {"add", "10.1.2.7", "02-00-5e-10-00-07", kL}, std::nullopt},
    {"mac_short_groups", {"add", "10.1.2.7", "2:0:5e:10:0:7", kL}, std::nullopt},
    {"mac_trailing_colon", {"add", "10.1.2.7", "02:00:5e:10:00:07:", kL}, std::nullopt},
    {"mac_not_hex", {"add", "10.1.2.7", "02:00:5e:10:00:0g", kL}, std::nullopt},
    {"mac_dotted", {"add", "10.1.2.7", "0200.5e10.0007", kL}, std::nullopt},
    {"mac_seven_groups", {"add", "10.1.2.7", "02:00:5e:10:00:07:08", kL}, std::nullopt},
    {"mac_multicast", {"add", "10.1.2.7", "01:00:5e:00:00:fb", kL}, std::nullopt},
    {"mac_broadcast", {"add", "10.1.2.7", "ff:ff:ff:ff:ff:ff", kL}, std::nullopt},
    {"mac_zero", {"add", "10.1.2.7", "00:00:00:00:00:00", kL}, std::nullopt},
};

// The instantiation runs under the name Cases/NetHelperArgs, so the plain TEST below can use the
// bare suite name with GoogleTest's default fixture.
class NetHelperArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(NetHelperArgs, ParsesExactlyTheThreeForms)
{
    const ArgsCase &c = GetParam();
    EXPECT_EQ(parse(c.args), c.expected);
}

// Row names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, NetHelperArgs, ::testing::ValuesIn(kArgsCases),
                         [](const auto &c) { return std::string(c.param.name); });

// What the library sends is what the helper reads back, for every form.
TEST(NetHelperArgs, LibraryArgumentsParseBackToTheRequest)
{
    // The exact words are checked before the round trip, because a round trip alone would still
    // pass if writer and parser changed in the same way.
    EXPECT_EQ(nethelper_args(kAdd),
              (std::vector<std::string>{"add", "10.1.2.7", "02:00:5e:10:00:07", "192.0.2.1"}));
    EXPECT_EQ(nethelper_args(kSweep), std::vector<std::string>{"sweep"});
    for (const NetRequest &r : {kAdd, request(NetAction::del, "172.16.9.1", "198.51.100.1"),
                                kSweep}) {
        std::vector<std::string> words = nethelper_args(r);
        std::vector<const char *> args;
        // The loop must take each word by reference: the stored pointers lead into words, and
        // pointers into a per-turn copy would dangle before parse reads them.
        for (const std::string &w : words)
            args.push_back(w.c_str());
        EXPECT_EQ(parse(args), r);
    }
}

} // namespace
