/*
 * Builds the plain text shown when a broadcast search found no device, and reads the port range
 * which that text quotes. A caller that wants the system's range runs parse_port_range on a
 * SearchPorts first and passes it on; otherwise the struct's defaults are printed. The length of
 * the address list alone picks between the two explanations.
 */
#include "empty_search_text.h"

#include <sstream>

namespace sorvel {

std::string empty_search_text(const std::vector<SearchedAddress> &searched,
                              const SearchPorts &ports)
{
    if (searched.empty())
        return "No device was found.\n\n"
               "This computer has no usable IPv4 address: no network interface is up with an "
               "IPv4 address, so the search could not be sent anywhere. Connect the computer to "
               "the devices' network (cable, Wi-Fi or VPN), make sure the interface has an IPv4 "
               "address, then search again.";

    std::ostringstream out;
    out << "No device answered the search.\n\n";
    out << (searched.size() == 1 ? "The search was sent from this address:\n"
                                 : "The search was sent from these addresses:\n");
    for (const SearchedAddress &a : searched) {
        out << "    " << a.address;
        if (!a.interface.empty())
            out << " on " << a.interface;
        out << "\n";
    }
    out << "\nDevices answer from UDP port 4800 (and older devices from UDP port 1029) to UDP "
           "port "
        << ports.fixed_port
        << " of this computer and to the search's own UDP port, which the system picks from "
           "ports "
        << ports.ephemeral_low << "-" << ports.ephemeral_high
        << " for every search. A firewall on this computer must let these replies in.\n\n"
           "A broadcast does not cross routers: a device in another network, behind a router "
           "or a VPN, is found only by its address. Search IP asks one address.";
    return out.str();
}

void parse_port_range(const std::string &text, SearchPorts &ports)
{
    std::istringstream in(text);
    long low = 0, high = 0;
    // Any whitespace may separate the numbers, and text after the second is ignored. On failure
    // ports keeps what the caller had in it, which is the defaults only for a fresh SearchPorts.
    if (!(in >> low >> high))
        return;
    // Together the three tests put both ends within 1 to 65535, so the casts to int lose nothing.
    // Equal ends pass as a range of one port.
    if (low < 1 || high > 65535 || low > high)
        return;
    ports.ephemeral_low = static_cast<int>(low);
    ports.ephemeral_high = static_cast<int>(high);
}

} // namespace sorvel
