// A device interface that hands every call to another one (usually the real
// library). An interface that changes a few calls derives from it and
// overrides only those: the command line's reply timing, the tests' fakes.
#pragma once
#include <cstdint>

#include "device_api.h"

namespace sorvel {

// Relays each method below to r with arguments, output pointers and result untouched, and adds no
// state, lock or check of its own. A derived class may still call r directly to get the unchanged
// behaviour. Calls that r makes on itself do not come back through the derived class's overrides.
// A virtual method added to DeviceApi needs a relay here too: if it has a default body, callers
// would otherwise get that default and not r's answer.
class ForwardingApi : public DeviceApi {
public:
    // Keeps a reference and owns nothing, so real must outlive this object.
    explicit ForwardingApi(DeviceApi &real) : r(real) {}

    // w is the wait and t the retry count, the order TEnumThread::Execute passes them in; both are
    // int32_t, so a swap would compile unnoticed.
    int32_t set_search_timing(int32_t w, int32_t t) override { return r.set_search_timing(w, t); }
    // An override has to search on the caller's thread: tally_device finds its tally in a
    // thread_local and on another thread returns 0, which means the answer was not taken.
    int32_t search(uint32_t ip, vuve_search_cb cb, int stop_fd) override
    {
        return r.search(ip, cb, stop_fd);
    }
    // The handle written to h is r's own number, not translated, so later calls that take it must
    // reach the same r.
    int32_t open(const _DSDEVICE &d, int32_t *h) override { return r.open(d, h); }
    int32_t close(int32_t h) override { return r.close(h); }
    // c goes through unchanged because ds_progress_callback casts it back to the device record.
    int32_t set_callback(int32_t h, vuve_progress_cb p, void *c) override
    {
        return r.set_callback(h, p, c);
    }
    int32_t set_processing_wait(int32_t h, uint32_t ms) override
    {
        return r.set_processing_wait(h, ms);
    }
    int32_t locate(int32_t h, int32_t on) override { return r.locate(h, on); }
    // The 48 is not enforced: an array parameter is a plain pointer, so the caller must provide
    // the room.
    int32_t get_firmware_info(int32_t h, uint8_t out[48]) override
    {
        return r.get_firmware_info(h, out);
    }
    int32_t get_status(int32_t h, _DSSTATUS *out) override { return r.get_status(h, out); }
    int32_t get_netmask(int32_t h, int32_t p, uint32_t *out) override
    {
        return r.get_netmask(h, p, out);
    }
    int32_t get_gateway(int32_t h, int32_t p, uint32_t *out) override
    {
        return r.get_gateway(h, p, out);
    }
    int32_t get_ip_settings(int32_t h, int32_t m, int32_t *c, _DSIPENTRY *e) override
    {
        return r.get_ip_settings(h, m, c, e);
    }
    int32_t get_acl(int32_t h, int32_t i, int32_t *e, _DSACLITEM items[16]) override
    {
        return r.get_acl(h, i, e, items);
    }
    int32_t login(int32_t h, const char *p) override { return r.login(h, p); }
    int32_t logout(int32_t h) override { return r.logout(h); }
    int32_t save_restart(int32_t h) override { return r.save_restart(h); }
    int32_t set_ip(int32_t h, int32_t p, uint32_t ip) override { return r.set_ip(h, p, ip); }
    int32_t set_netmask(int32_t h, int32_t p, uint32_t m) override { return r.set_netmask(h, p, m); }
    int32_t set_gateway(int32_t h, int32_t p, uint32_t g) override { return r.set_gateway(h, p, g); }
    int32_t set_ip_config(int32_t h, int32_t p, int32_t m) override
    {
        return r.set_ip_config(h, p, m);
    }
    int32_t set_acl(int32_t h, int32_t e, const _DSACLITEM items[16]) override
    {
        return r.set_acl(h, e, items);
    }
    int32_t set_legacy_acl(int32_t h, const _DSACLITEM *items, int32_t n) override
    {
        return r.set_legacy_acl(h, items, n);
    }
    int32_t upgrade_firmware(int32_t h, const char *p) override { return r.upgrade_firmware(h, p); }
    ImageCheck check_image(const char *path, const uint8_t *info) override
    {
        return r.check_image(path, info);
    }
    int32_t upgrade_image(int32_t h, const char *p, const uint8_t *i) override
    {
        return r.upgrade_image(h, p, i);
    }
    int32_t model_find(uint32_t id, uint16_t s) override { return r.model_find(id, s); }
    const char *model_name(uint32_t id, uint16_t s) override { return r.model_name(id, s); }
    uint32_t model_features(uint32_t id, uint16_t s) override { return r.model_features(id, s); }
    uint32_t model_transmit_wait(uint32_t id, uint16_t s) override
    {
        return r.model_transmit_wait(id, s);
    }
    uint32_t model_flash_wait(uint32_t id, uint16_t s) override
    {
        return r.model_flash_wait(id, s);
    }
    // Tdsthread::settle_wait counts slices, not elapsed time: 3500 ms in slices of 100 makes 35
    // calls here, and an override that returns at once shortens that wait to nothing.
    void sleep_ms(uint32_t ms) override { r.sleep_ms(ms); }
    int32_t report_open(int32_t *sock, uint32_t local_ip, int32_t port) override
    {
        return r.report_open(sock, local_ip, port);
    }
    int32_t report_poll(int32_t sock, _IPREPORT *out) override { return r.report_poll(sock, out); }
    int32_t report_close(int32_t sock) override { return r.report_close(sock); }
    std::vector<uint32_t> local_addresses() override { return r.local_addresses(); }
    uint32_t local_address_for(uint32_t source) override { return r.local_address_for(source); }
    void reach_hold(uint32_t ip, const uint8_t mac[6], uint32_t local_ip) override
    {
        r.reach_hold(ip, mac, local_ip);
    }
    bool model_table_loaded() override { return r.model_table_loaded(); }
    std::vector<std::string> model_table_candidates() override
    {
        return r.model_table_candidates();
    }
    std::string model_table_file() override { return r.model_table_file(); }

protected:
    DeviceApi &r;
};

} // namespace sorvel
