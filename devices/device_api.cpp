/*
 * Forwards the DeviceApi operations to the library: the plain device, model and report calls go to
 * its C functions, while search, the legacy access list, the image check, the local addresses and
 * the model table state go through vuve::host. Result codes are passed back as they come, so
 * callers see the library's own errors. Only the image check is translated, and the sleep uses the
 * standard library. Callers reach the single object through vuve_api().
 */
#include "device_api.h"

#include <chrono>
#include <thread>

#include "vuve_host.h"

namespace sorvel {
namespace {

// Holds no data of its own, so what lasts between calls, such as an open handle, belongs to the
// library or the caller.
class VuveApi final : public DeviceApi {
public:
    int32_t set_search_timing(int32_t wait_ms, int32_t tries) override
    {
        return vuve_set_search_timing(wait_ms, tries);
    }
    // stop_fd is handed on with the callback, which lets the caller end a running search from
    // outside this call.
    int32_t search(uint32_t ip, vuve_search_cb on_device, int stop_fd) override
    {
        return vuve::host::search(ip, on_device, stop_fd);
    }
    int32_t open(const _DSDEVICE &dev, int32_t *handle) override { return vuve_open(&dev, handle); }
    int32_t close(int32_t handle) override { return vuve_close(handle); }
    // The context pointer goes through untouched; what it points to stays the caller's to keep
    // alive while the callback may use it.
    int32_t set_callback(int32_t handle, vuve_progress_cb progress, void *context) override
    {
        return vuve_set_callback(handle, progress, context);
    }
    int32_t set_processing_wait(int32_t handle, uint32_t ms) override
    {
        return vuve_set_processing_wait(handle, ms);
    }
    int32_t locate(int32_t handle, int32_t on) override { return vuve_locate(handle, on); }
    // An array parameter is only a pointer in C++, so the compiler does not check the 48: the
    // caller must supply a buffer of that size.
    int32_t get_firmware_info(int32_t handle, uint8_t out[48]) override
    {
        return vuve_get_firmware_info(handle, out);
    }
    int32_t get_status(int32_t handle, _DSSTATUS *out) override
    {
        return vuve_get_status(handle, out);
    }
    int32_t get_netmask(int32_t handle, int32_t port, uint32_t *out) override
    {
        return vuve_get_netmask(handle, port, out);
    }
    int32_t get_gateway(int32_t handle, int32_t port, uint32_t *out) override
    {
        return vuve_get_gateway(handle, port, out);
    }
    int32_t get_ip_settings(int32_t handle, int32_t max, int32_t *count,
                            _DSIPENTRY *entry) override
    {
        return vuve_get_ip_settings(handle, max, count, entry);
    }
    // items needs room for 16 entries; the bound in the signature is not enforced by the language.
    int32_t get_acl(int32_t handle, int32_t index, int32_t *enabled,
                    _DSACLITEM items[16]) override
    {
        return vuve_get_acl(handle, index, enabled, items);
    }
    int32_t login(int32_t handle, const char *password) override
    {
        return vuve_login(handle, password);
    }
    int32_t logout(int32_t handle) override { return vuve_logout(handle); }
    int32_t save_restart(int32_t handle) override { return vuve_save_restart(handle); }
    int32_t set_ip(int32_t handle, int32_t port, uint32_t ip) override
    {
        return vuve_set_ip(handle, port, ip);
    }
    int32_t set_netmask(int32_t handle, int32_t port, uint32_t netmask) override
    {
        return vuve_set_netmask(handle, port, netmask);
    }
    int32_t set_gateway(int32_t handle, int32_t port, uint32_t gateway) override
    {
        return vuve_set_gateway(handle, port, gateway);
    }
    int32_t set_ip_config(int32_t handle, int32_t port, int32_t mode) override
    {
        return vuve_set_ip_config(handle, port, mode);
    }
    int32_t set_acl(int32_t handle, int32_t enabled, const _DSACLITEM items[16]) override
    {
        return vuve_set_acl(handle, enabled, items);
    }
    // count is passed on as given. The limit of 40 stated by the interface is not applied here, so
    // the caller keeps to it.
    int32_t set_legacy_acl(int32_t handle, const _DSACLITEM *items, int32_t count) override
    {
        return vuve::host::set_legacy_acl(handle, items, count);
    }
    int32_t upgrade_firmware(int32_t handle, const char *path) override
    {
        return vuve_upgrade_firmware(handle, path);
    }
    int32_t upgrade_image(int32_t handle, const char *path, const uint8_t *info) override
    {
        return vuve_upgrade_image(handle, path, info);
    }
    // Translates the library's enum into the program's by name, so the two may order their values
    // differently. With no default case, a compiler that warns about unhandled enumerators can
    // point out a newly added one.
    ImageCheck check_image(const char *path, const uint8_t *info) override
    {
        switch (vuve::host::check_image(path, info)) {
        case vuve::host::ImageCheck::fits: return ImageCheck::fits;
        case vuve::host::ImageCheck::not_an_image: return ImageCheck::not_an_image;
        case vuve::host::ImageCheck::cut_short: return ImageCheck::cut_short;
        case vuve::host::ImageCheck::other_firmware: return ImageCheck::other_firmware;
        case vuve::host::ImageCheck::unreadable: return ImageCheck::unreadable;
        }
        // Reached only for a value outside the cases above. It counts as unreadable, the finding
        // that leaves the report to the upgrade itself.
        return ImageCheck::unreadable;
    }
    // The leading :: is needed in the model calls: without it the name would find this member
    // first, and the function would call itself without end.
    int32_t model_find(uint32_t id, uint16_t sub_id) override { return ::model_find(id, sub_id); }
    const char *model_name(uint32_t id, uint16_t sub_id) override
    {
        return ::model_name(id, sub_id);
    }
    uint32_t model_features(uint32_t id, uint16_t sub_id) override
    {
        return ::model_features(id, sub_id);
    }
    uint32_t model_transmit_wait(uint32_t id, uint16_t sub_id) override
    {
        return ::model_transmit_wait(id, sub_id);
    }
    uint32_t model_flash_wait(uint32_t id, uint16_t sub_id) override
    {
        return ::model_flash_wait(id, sub_id);
    }
    // Blocks the calling thread for at least ms milliseconds. Going through the interface lets
    // another implementation return at once.
    void sleep_ms(uint32_t ms) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    int32_t report_open(int32_t *sock, uint32_t local_ip, int32_t port) override
    {
        return vuve_report_open(sock, local_ip, port);
    }
    int32_t report_poll(int32_t sock, _IPREPORT *out) override
    {
        return vuve_report_poll(sock, out);
    }
    int32_t report_close(int32_t sock) override { return vuve_report_close(sock); }
    std::vector<uint32_t> local_addresses() override { return vuve::host::local_addresses(); }
    uint32_t local_address_for(uint32_t source) override
    {
        return vuve::host::local_address_for(source);
    }
    // mac must point to six bytes; as with the other array parameters, the size is not checked.
    void reach_hold(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) override
    {
        vuve::host::reach_hold(ip, mac, local_ip);
    }
    bool model_table_loaded() override { return vuve::host::model_table_loaded(); }
    std::vector<std::string> model_table_candidates() override
    {
        return vuve::host::model_table_candidates();
    }
    std::string model_table_file() override { return vuve::host::model_table_file(); }
};

} // namespace

DeviceApi &vuve_api()
{
    // Built on the first call, which C++ makes safe when several threads arrive together. The
    // returned reference stays valid until static objects are destroyed at program exit. This
    // protects the construction only and adds no locking around the library calls.
    static VuveApi api;
    return api;
}

} // namespace sorvel
