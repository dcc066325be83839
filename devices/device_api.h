// The library operations the device workers and the search worker call,
// behind one interface: the program uses the real library (vuve_api()); tests
// drive the workers with a scripted stand-in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vuve.h"

namespace sorvel {

// What the library's own check of a two-part firmware image finds before
// anything is sent: the file is not such an image, or it is made for another
// firmware than the one the device's identification block names, or it is
// such an image cut short (its header or a part reaches past the file's
// end). The upgrade refuses these with VUVE_ERR_REFUSED, the code of a
// device's refusal too. unreadable: the file cannot be opened; the upgrade
// tells that itself.
enum class ImageCheck { fits, not_an_image, cut_short, other_firmware, unreadable };

class DeviceApi {
public:
    virtual ~DeviceApi() = default;

    virtual int32_t set_search_timing(int32_t wait_ms, int32_t tries) = 0;
    // stop_fd: a descriptor that becomes readable when the search is to end
    // at once (SearchStop::fd); -1: none.
    virtual int32_t search(uint32_t ip, vuve_search_cb on_device, int stop_fd) = 0;

    virtual int32_t open(const _DSDEVICE &dev, int32_t *handle) = 0;
    virtual int32_t close(int32_t handle) = 0;
    virtual int32_t set_callback(int32_t handle, vuve_progress_cb progress, void *context) = 0;
    virtual int32_t set_processing_wait(int32_t handle, uint32_t ms) = 0;
    virtual int32_t locate(int32_t handle, int32_t on) = 0;
    virtual int32_t get_firmware_info(int32_t handle, uint8_t out[48]) = 0;
    virtual int32_t get_status(int32_t handle, _DSSTATUS *out) = 0;
    virtual int32_t get_netmask(int32_t handle, int32_t port, uint32_t *out) = 0;
    virtual int32_t get_gateway(int32_t handle, int32_t port, uint32_t *out) = 0;
    virtual int32_t get_ip_settings(int32_t handle, int32_t max, int32_t *count,
                                    _DSIPENTRY *entry) = 0;
    virtual int32_t get_acl(int32_t handle, int32_t index, int32_t *enabled,
                            _DSACLITEM items[16]) = 0;
    virtual int32_t login(int32_t handle, const char *password) = 0;
    virtual int32_t logout(int32_t handle) = 0;
    virtual int32_t save_restart(int32_t handle) = 0;
    virtual int32_t set_ip(int32_t handle, int32_t port, uint32_t ip) = 0;
    virtual int32_t set_netmask(int32_t handle, int32_t port, uint32_t netmask) = 0;
    virtual int32_t set_gateway(int32_t handle, int32_t port, uint32_t gateway) = 0;
    virtual int32_t set_ip_config(int32_t handle, int32_t port, int32_t mode) = 0;
    virtual int32_t set_acl(int32_t handle, int32_t enabled, const _DSACLITEM items[16]) = 0;
    // A legacy device's whole list: count (at most 40) used entries.
    virtual int32_t set_legacy_acl(int32_t handle, const _DSACLITEM *items, int32_t count) = 0;
    virtual int32_t upgrade_firmware(int32_t handle, const char *path) = 0;
    virtual int32_t upgrade_image(int32_t handle, const char *path, const uint8_t *info) = 0;
    // The check upgrade_image makes before it sends anything (info: the
    // device's 48-byte identification block).
    virtual ImageCheck check_image(const char *path, const uint8_t *info) = 0;

    // Model table lookups (feature bits, firmware waits).
    virtual int32_t model_find(uint32_t id, uint16_t sub_id) = 0;
    virtual const char *model_name(uint32_t id, uint16_t sub_id) = 0;
    virtual uint32_t model_features(uint32_t id, uint16_t sub_id) = 0;
    virtual uint32_t model_transmit_wait(uint32_t id, uint16_t sub_id) = 0;
    virtual uint32_t model_flash_wait(uint32_t id, uint16_t sub_id) = 0;

    // One slice of the settle wait after a restart.
    virtual void sleep_ms(uint32_t ms) = 0;

    // The IP Address Report listener.
    virtual int32_t report_open(int32_t *sock, uint32_t local_ip, int32_t port) = 0;
    virtual int32_t report_poll(int32_t sock, _IPREPORT *out) = 0;
    virtual int32_t report_close(int32_t sock) = 0;

    // The computer's side: its own IPv4 addresses as the last search listed
    // them, the one whose subnet holds source (0 for none), and a reach of a
    // device found by broadcast that lasts until the library stops.
    virtual std::vector<uint32_t> local_addresses() = 0;
    virtual uint32_t local_address_for(uint32_t source) = 0;
    virtual void reach_hold(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) = 0;

    // Whether a model table is loaded, the files it is looked for in (in
    // order) and its file name.
    virtual bool model_table_loaded() = 0;
    virtual std::vector<std::string> model_table_candidates() = 0;
    virtual std::string model_table_file() = 0;
};

// The process-wide implementation that calls libvuve.
DeviceApi &vuve_api();

} // namespace sorvel
