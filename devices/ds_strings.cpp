/*
 * Looks up the program's fixed texts by number. The texts sit in one constant array sorted by id,
 * which a binary search relies on and a compile-time check enforces. ds_string returns the stored
 * pointer or null, ds_text builds on it for callers that want a string, and ds_string_table
 * exposes the same array for walking through it.
 */
#include "ds_strings.h"

#include <algorithm>
#include <iterator>

namespace sorvel {
namespace {

// Sorted by id.
constexpr StringEntry kTable[] = {
    {10, "No"},
    {11, "Model"},
    {12, "MAC Address"},
    {13, "IP Address"},
    {14, "Status"},
    {15, "Sorvel(s)"},
    {16, "Search Result"},
    {17, "Count"},
    {18, "Netmask"},
    {19, "Gateway"},
    {20, "Enabled"},
    {21, "Disabled"},
    {22, "Port mask"},
    {24, "Enabled"},
    {235, "Process Fail."},
    {236, "ACL Item is duplicated."},
    {237, "ACL Item list is full."},
    {238, "The file telnet.exe is not found."},
    {239, "Telnet process failed, please see FAQ to solve this problem."},
    {250, "System Sockets Error!"},
    {251, "Invalid IP Address."},
    {252, "Specified Sorvel not Found."},
    {254, "This function only supports one Sorvel selected each time."},
    {258, "Process Abort."},
    {259, "Duplicate Sorvel IPs detected. Please make sure the Sorvel IP Address is unique."},
    {261, "Assign IP Fail."},
    {262, "Sorvel is password protected. Please [Un-Lock] first."},
    {263, "Configuration is applied ok."},
    {264, "Please select the same Sorvel Model."},
    {265, "Un-Lock OK."},
    {266, "Un-Lock Fail."},
    {267, "This model doesn't support this function."},
    {274, "Invalid Number."},
    {275, "The LAN IP field is empty or invalid."},
    {276, "The WAN IP field is empty or invalid."},
    {277, "Invalid Netmask."},
    {300, "Product Name: "},
    {301, "Version: "},
    {302, "Copyright: "},
    {303, "Signal Level"},
    {304, "RSSI"},
    {305, "Previous Time"},
    {306, "Last Time"},
    {307, "The IP Address Report can not go. The UDP port might be opened by another "
          "application."},
    {308, "Server Name"},
    {309, "LAN MAC Address"},
    {310, "LAN IP"},
    {311, "WAN IP"},
    {313, "AutoIpReport"},
    {314, "Warning: Only static IP address is allowed for LAN IP of Sorvel 7310/7320."},
    {315, "is LAN Interface can't be assigned any value to gateway."},
    {401, "Sorvel Search Utility"},
    {402, "1.14 Build 13070914"},
    {403, "VELK"},
    {404, "SoftWare\\VELK\\SorvelSearch\\"},
    {405, "SerCnt"},
    {406, "SerTim"},
    {601, "Found %d Sorvel(s), %d second(s) left."},
};

// A row added out of order stops the build; without this the binary search could miss ids that are
// present. Equal neighbours pass the check, so a repeated id is not caught, and a lookup would
// return the first of them.
static_assert(std::is_sorted(std::begin(kTable), std::end(kTable),
                             [](const StringEntry &a, const StringEntry &b) { return a.id < b.id; }),
              "string table must stay sorted by id");

} // namespace

const char *ds_string(int id)
{
    // Finds the first row whose id is not below the one asked for. Id 23 has no row and lands on
    // 24, so the ids must still be compared; id 700 lands on the end, which must be ruled out
    // before the row is read.
    auto it = std::lower_bound(std::begin(kTable), std::end(kTable), id,
                               [](const StringEntry &e, int v) { return e.id < v; });
    return it != std::end(kTable) && it->id == id ? it->text : nullptr;
}

std::string ds_text(int id)
{
    const char *t = ds_string(id);
    // Building a std::string from a null pointer is undefined, so a missing id becomes an empty
    // string. Callers who must tell a missing id from an empty text use ds_string.
    return t != nullptr ? std::string(t) : std::string();
}

const StringEntry *ds_string_table(int *count)
{
    // count may be null when only the rows are wanted. The array is static, so the caller never
    // frees it.
    if (count != nullptr)
        *count = static_cast<int>(std::size(kTable));
    return kTable;
}

} // namespace sorvel
