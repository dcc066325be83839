#include "vuve_host.h"

#include "localaddr.h"
#include "modeltable.h"
#include "vksock/iphelp.h"

namespace vuve::host {

std::vector<uint32_t> local_addresses()
{
    std::vector<uint32_t> out;
    const int32_t n = local_addr_count();
    for (int32_t i = 0; i < n; ++i)
        out.push_back(local_addr_get(i));
    return out;
}

uint32_t local_address_for(uint32_t source)
{
    return vuve::local_address_for(source);
}

void reach_hold(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) noexcept
{
    vuve::reach_hold(ip, mac, local_ip);
}

bool model_table_loaded()
{
    return model_table_count() > 0;
}

std::vector<std::string> model_table_candidates()
{
    return vuve::model_table_candidates();
}

const char *model_table_file()
{
    return kModelTableFile;
}

} // namespace vuve::host
