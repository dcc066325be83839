// What the device list says in place of an empty list after a broadcast
// search that found no device: where the search went out, which replies a
// firewall must let in, and what a broadcast cannot reach.
#pragma once
#include <string>
#include <vector>

namespace sorvel {

// A local address the search was sent from, with the name of its network
// interface (empty when the interface is not known).
struct SearchedAddress {
    std::string address;     // dotted decimal
    std::string interface;
};

// The ports the replies of a search arrive on: devices answer from UDP port
// 4800 (framed) or 1029 (legacy) to the computer's UDP port 1028 (legacy
// devices; 5124, 9220 ... when 1028 is taken) and to the search's own port,
// which the system picks from its ephemeral range for every search.
struct SearchPorts {
    int fixed_port = 1028;
    int ephemeral_low = 32768;
    int ephemeral_high = 60999;
};

// The explanation, in plain text (paragraphs separated by empty lines). No
// address at all: the computer has no usable IPv4 address, and only that.
std::string empty_search_text(const std::vector<SearchedAddress> &searched,
                              const SearchPorts &ports = SearchPorts{});

// The ephemeral port range from the text of
// /proc/sys/net/ipv4/ip_local_port_range ("32768\t60999\n"); the defaults of
// SearchPorts when the text is not two ordered port numbers.
void parse_port_range(const std::string &text, SearchPorts &ports);

} // namespace sorvel
