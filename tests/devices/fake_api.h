// A scripted stand-in for the device access library: every call is logged,
// results come from per-operation scripts (default 1), outputs from settable
// fields, and hooks let a test block or observe a call while it runs.
#pragma once
#include <arpa/inet.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device_api.h"

namespace sorvel::test {

inline uint32_t ip(const char *text)
{
    return inet_addr(text);
}

inline _DSDEVICE make_dev(const char *addr, uint8_t mac_last, uint16_t model = 0x0001,
                          uint32_t id = 0x80005100)
{
    _DSDEVICE d{};
    d.id = id;
    d.model = model;
    d.ip1_reported = d.ip1 = ip(addr);
    // With 0 the MAC stays all zero, which gives a device that reported none; the serial is then 0
    // as well.
    if (mac_last != 0) {
        const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x00, 0x00, mac_last};
        std::memcpy(d.mac1, mac, 6);
    }
    d.serial = mac_last;
    return d;
}

// One logged operation. What a and b hold depends on the operation: set_ip puts the port in a and
// the address in b, search puts the address in a. Calls that belong to no open device keep handle
// -1.
struct Call {
    std::string op;
    int32_t handle = -1;
    int64_t a = 0;
    int64_t b = 0;
    std::string text;
};

// The two waits default to the same 30000 that FakeApi answers for an unlisted model, so listing a
// model only to give it features leaves its waits unchanged.
struct ModelInfo {
    uint32_t features = 0;
    uint32_t transmit_wait = 30000;
    uint32_t flash_wait = 30000;
    std::string name = "Sorvel Test";
};

// A simple gate a hook can wait on until the test opens it.
class Gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> g(m_);
        // Set under the mutex, so a waiter between its check and its sleep cannot miss the
        // notification. It is not reset: once open, later waits return at once.
        open_ = true;
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lk(m_);
        // The predicate covers both a spurious wake-up and a gate opened before the wait began.
        cv_.wait(lk, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Counts how many operations run at the same time on one address.
class FakeApi : public DeviceApi {
public:
    // ---- script ----
    void script(const std::string &op, std::initializer_list<int32_t> results)
    {
        // Results are added behind those still queued, and each call of the operation uses up one.
        // After script("set_ip", {x, y}) the third set_ip gets the default again.
        std::lock_guard<std::mutex> g(m);
        for (int32_t r : results)
            scripted[op].push_back(r);
    }
    void set_default(const std::string &op, int32_t r)
    {
        std::lock_guard<std::mutex> g(m);
        // Takes effect only while the operation's scripted queue is empty, and then for every
        // further call.
        defaults[op] = r;
    }
    void hook(const std::string &op, std::function<int32_t(const Call &)> h)
    {
        std::lock_guard<std::mutex> g(m);
        // One hook per operation; a second one replaces the first. It runs after the call is
        // logged, and a nonzero return replaces the scripted result, while 0 keeps it.
        hooks[op] = std::move(h);
    }
    void add_model(uint16_t sub_id, ModelInfo info, uint32_t id = 0)
    {
        std::lock_guard<std::mutex> g(m);
        // Leaving id at 0 registers the model for all ids with this sub id, which model() tries
        // second. Listing the same pair again overwrites the entry, so do that before names are
        // handed out by model_name.
        models[{id, sub_id}] = std::move(info);
    }

    // ---- observation ----
    std::vector<Call> log() const
    {
        // Returns a copy, so a test can walk the log while worker threads go on adding to it.
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
    std::vector<std::string> ops() const
    {
        std::lock_guard<std::mutex> g(m);
        std::vector<std::string> v;
        for (const Call &c : calls)
            v.push_back(c.op);
        return v;
    }
    int count(const std::string &op) const
    {
        std::lock_guard<std::mutex> g(m);
        int n = 0;
        for (const Call &c : calls)
            n += c.op == op;
        return n;
    }
    void clear_log()
    {
        std::lock_guard<std::mutex> g(m);
        // Empties the log alone. Scripts, defaults, hooks, open handles and the parallel maxima
        // carry on.
        calls.clear();
    }
    int max_parallel_on(uint32_t addr) const
    {
        std::lock_guard<std::mutex> g(m);
        // Looked up with find, since this is a const method; an address without a counted call
        // gives 0. Only calls made on a handle that open gave out are counted, so open itself is
        // not.
        auto it = max_parallel.find(addr);
        return it == max_parallel.end() ? 0 : it->second;
    }
    // Calls the progress callback installed on handle h (as the library does
    // while it waits); returns what the callback returned, or 1 without one.
    int32_t progress(int32_t h, int32_t code, int32_t a, int32_t b)
    {
        vuve_progress_cb cb = nullptr;
        void *ctx = nullptr;
        {
            // The lock covers the lookup only. The callback runs after it is released, because it
            // may call back into this object and std::mutex cannot be locked twice by one thread.
            std::lock_guard<std::mutex> g(m);
            auto it = callbacks.find(h);
            if (it != callbacks.end()) {
                cb = it->second.first;
                ctx = it->second.second;
            }
        }
        return cb != nullptr ? cb(code, a, b, ctx) : 1;
    }

    // ---- device data handed out ----
    _DSSTATUS status{};
    // The same value goes out for every handle and port. The getters read these fields without the
    // mutex, so set them before workers can ask.
    uint32_t netmask = 0;
    uint32_t gateway = 0;
    _DSIPENTRY entry{};
    int32_t ip_count = 1;
    int32_t acl_enabled = 0;
    _DSACLITEM acl[16] = {};
    // A legacy device's table, when not empty: read 0 gives its first 16
    // entries, read n (from 17 on) entry n alone, free entries zero.
    std::vector<_DSACLITEM> legacy_table;
    uint8_t fw[48] = {};
    std::vector<_DSDEVICE> answers;          // what a search finds, in order
    std::vector<int32_t> answer_results;     // what the callback returned for each
    // Changes the answer of model_find alone: an unlisted model then counts as found but still has
    // the name "Unknown model", no features and the default waits.
    bool unknown_models_found = false;       // model_find for unlisted models
    ImageCheck image_check = ImageCheck::fits;

    // ---- DeviceApi ----
    int32_t set_search_timing(int32_t wait_ms, int32_t tries) override
    {
        return run("set_search_timing", -1, wait_ms, tries);
    }
    int32_t search(uint32_t addr, vuve_search_cb cb, int) override
    {
        // As in the library, one search runs at a time.
        std::lock_guard<std::mutex> one(search_lock);
        // Any search hook finishes before the first answer goes out. The result is only returned
        // at the end: a scripted failure still delivers the answers.
        int32_t r = run("search", -1, addr, 0);
        for (size_t i = 0; i < answers.size(); ++i) {
            // The callback gets a copy, so what it writes to the record does not alter later
            // searches.
            _DSDEVICE d = answers[i];
            int32_t keep = cb(&d);
            answer_results.push_back(keep);
            // A 0 from the callback ends the search early, and then the closing null call is left
            // out.
            if (keep == 0)
                return r;
        }
        // The null record tells the callback that the search is over.
        cb(nullptr);
        return r;
    }
    int32_t open(const _DSDEVICE &dev, int32_t *handle) override
    {
        // Must come before the lock is taken, as run locks the same mutex.
        int32_t r = run("open", -1, dev.ip1, 0);
        std::lock_guard<std::mutex> g(m);
        if (r == VUVE_OK) {
            *handle = next_handle++;
            // Handles count up from 0 and are not reused, so a handle in the log names one open.
            // The address recorded here lets run count parallel calls per device.
            handle_ip[*handle] = dev.ip1;
        } else {
            *handle = -1;
        }
        return r;
    }
    // The handle keeps its entry in handle_ip, so the close is itself counted as a call on the
    // address.
    int32_t close(int32_t h) override { return run("close", h, 0, 0); }
    int32_t set_callback(int32_t h, vuve_progress_cb cb, void *ctx) override
    {
        {
            // Stored whatever result is scripted for the operation. The inner block releases the
            // mutex before run takes it again.
            std::lock_guard<std::mutex> g(m);
            callbacks[h] = {cb, ctx};
        }
        return run("set_callback", h, 0, 0);
    }
    int32_t set_processing_wait(int32_t h, uint32_t ms) override
    {
        return run("set_processing_wait", h, ms, 0);
    }
    int32_t locate(int32_t h, int32_t on) override { return run("locate", h, on, 0); }
    int32_t get_firmware_info(int32_t h, uint8_t out[48]) override
    {
        int32_t r = run("get_firmware_info", h, 0, 0);
        // As in the other getters, the output is written only on success; after a scripted failure
        // the caller's buffer is as it was.
        if (r == VUVE_OK)
            std::memcpy(out, fw, 48);
        return r;
    }
    int32_t get_status(int32_t h, _DSSTATUS *out) override
    {
        int32_t r = run("get_status", h, 0, 0);
        if (r == VUVE_OK)
            *out = status;
        return r;
    }
    int32_t get_netmask(int32_t h, int32_t port, uint32_t *out) override
    {
        int32_t r = run("get_netmask", h, port, 0);
        if (r == VUVE_OK)
            *out = netmask;
        return r;
    }
    int32_t get_gateway(int32_t h, int32_t port, uint32_t *out) override
    {
        int32_t r = run("get_gateway", h, port, 0);
        if (r == VUVE_OK)
            *out = gateway;
        return r;
    }
    int32_t get_ip_settings(int32_t h, int32_t max, int32_t *count, _DSIPENTRY *e) override
    {
        int32_t r = run("get_ip_settings", h, max, 0);
        if (r == VUVE_OK) {
            *count = ip_count;
            *e = entry;
        }
        return r;
    }
    int32_t get_acl(int32_t h, int32_t index, int32_t *enabled, _DSACLITEM items[16]) override
    {
        int32_t r = run("get_acl", h, index, 0);
        if (r == VUVE_OK) {
            *enabled = acl_enabled;
            std::memcpy(items, acl, sizeof acl);
            // A legacy table replaces the plain list copied above; enabled still comes from
            // acl_enabled.
            if (!legacy_table.empty()) {
                std::memset(items, 0, sizeof acl);
                // Single reads are numbered from 1. Index 17 gives from = 16 and n = 1, so
                // items[0] gets the table's seventeenth entry; index 0 gives from = 0 and n = 16.
                const size_t from = index == 0 ? 0 : static_cast<size_t>(index) - 1;
                const size_t n = index == 0 ? 16 : 1;
                // The second condition stops at the table's end: with 5 entries, read 0 fills
                // items 0 to 4 and the rest stay zero from the memset.
                for (size_t i = 0; i < n && from + i < legacy_table.size(); ++i)
                    items[i] = legacy_table[from + i];
            }
        }
        return r;
    }
    int32_t login(int32_t h, const char *password) override
    {
        // A null pointer is logged as "<null>", since a std::string cannot be built from one; this
        // also keeps it apart from an empty password.
        return run("login", h, 0, 0, password != nullptr ? password : "<null>");
    }
    int32_t logout(int32_t h) override { return run("logout", h, 0, 0); }
    int32_t save_restart(int32_t h) override { return run("save_restart", h, 0, 0); }
    int32_t set_ip(int32_t h, int32_t port, uint32_t addr) override
    {
        return run("set_ip", h, port, addr);
    }
    int32_t set_netmask(int32_t h, int32_t port, uint32_t v) override
    {
        return run("set_netmask", h, port, v);
    }
    int32_t set_gateway(int32_t h, int32_t port, uint32_t v) override
    {
        return run("set_gateway", h, port, v);
    }
    int32_t set_ip_config(int32_t h, int32_t port, int32_t mode) override
    {
        return run("set_ip_config", h, port, mode);
    }
    int32_t set_acl(int32_t h, int32_t enabled, const _DSACLITEM items[16]) override
    {
        // Built with an explicit length, so zero bytes inside the entries are kept. A test can
        // compare the text with the bytes of its own 16 entries.
        std::string t(reinterpret_cast<const char *>(items), 16 * sizeof(_DSACLITEM));
        return run("set_acl", h, enabled, 0, t);
    }
    // Logged with the count and the entries' bytes.
    int32_t set_legacy_acl(int32_t h, const _DSACLITEM *items, int32_t count) override
    {
        std::string t;
        // With no items the text stays empty, but the count is still logged as it was passed.
        if (items != nullptr && count > 0)
            t.assign(reinterpret_cast<const char *>(items), static_cast<size_t>(count) * sizeof(_DSACLITEM));
        return run("set_legacy_acl", h, count, 0, t);
    }
    int32_t upgrade_firmware(int32_t h, const char *path) override
    {
        return run("upgrade_firmware", h, 0, 0, path != nullptr ? path : "<null>");
    }
    int32_t upgrade_image(int32_t h, const char *path, const uint8_t *info) override
    {
        // Logged as the path, then, only when info is given, a bar and its 48 raw bytes. A call
        // without info therefore shows the bare path.
        std::string t = path != nullptr ? path : "<null>";
        if (info != nullptr)
            t += "|" + std::string(reinterpret_cast<const char *>(info), 48);
        return run("upgrade_image", h, 0, 0, t);
    }
    // The image check is the program's own: it is answered from image_check
    // and not logged as a call.
    ImageCheck check_image(const char *, const uint8_t *) override { return image_check; }
    int32_t model_find(uint32_t id, uint16_t sub_id) override
    {
        const ModelInfo *mi = model(id, sub_id);
        return mi != nullptr || unknown_models_found ? 0 : -1;
    }
    const char *model_name(uint32_t id, uint16_t sub_id) override
    {
        const ModelInfo *mi = model(id, sub_id);
        // The pointer leads into the map entry, which stays in place when other models are added,
        // so it outlives the lock model() held.
        return mi != nullptr ? mi->name.c_str() : "Unknown model";
    }
    uint32_t model_features(uint32_t id, uint16_t sub_id) override
    {
        const ModelInfo *mi = model(id, sub_id);
        return mi != nullptr ? mi->features : 0;
    }
    uint32_t model_transmit_wait(uint32_t id, uint16_t sub_id) override
    {
        const ModelInfo *mi = model(id, sub_id);
        return mi != nullptr ? mi->transmit_wait : 30000;
    }
    uint32_t model_flash_wait(uint32_t id, uint16_t sub_id) override
    {
        const ModelInfo *mi = model(id, sub_id);
        return mi != nullptr ? mi->flash_wait : 30000;
    }
    // Does not really wait: the time is logged and the call returns at once unless a hook holds
    // it.
    void sleep_ms(uint32_t ms) override { run("sleep", -1, ms, 0); }

    // The report listener is the library's own: report tests send real
    // datagrams on loopback.
    int32_t report_open(int32_t *sock, uint32_t local_ip, int32_t port) override
    {
        // Goes straight to the library without run, so report calls do not appear in the log and
        // cannot be scripted or hooked.
        return vuve_report_open(sock, local_ip, port);
    }
    int32_t report_poll(int32_t sock, _IPREPORT *out) override
    {
        return vuve_report_poll(sock, out);
    }
    int32_t report_close(int32_t sock) override { return vuve_report_close(sock); }

    // The computer's side: the addresses a test sets, no reach at all.
    std::vector<uint32_t> local_addresses() override
    {
        std::lock_guard<std::mutex> g(m);
        return host_addresses;
    }
    uint32_t local_address_for(uint32_t) override { return 0; }
    void reach_hold(uint32_t, const uint8_t *, uint32_t) override {}
    bool model_table_loaded() override { return true; }
    std::vector<std::string> model_table_candidates() override { return {}; }
    std::string model_table_file() override { return "SorvelID.dat"; }
    std::vector<uint32_t> host_addresses;

private:
    // A model registered with id 0 stands for every id with its sub id.
    const ModelInfo *model(uint32_t id, uint16_t sub_id) const
    {
        std::lock_guard<std::mutex> g(m);
        // An exact match wins over the general entry. With only add_model(5, info) listed, id
        // 0x80005100 and sub id 5 miss here and are found under {0, 5}.
        auto it = models.find({id, sub_id});
        if (it == models.end())
            it = models.find({0, sub_id});
        return it == models.end() ? nullptr : &it->second;
    }

    // The common path of the logged operations: log the call, choose its result, count it on the
    // device's address, run the hook, then take it off the count. The result comes from the hook
    // if nonzero, else from the script, else from the default, else VUVE_OK. The caller must not
    // hold m.
    int32_t run(const std::string &op, int32_t h, int64_t a, int64_t b, std::string text = {})
    {
        Call c{op, h, a, b, std::move(text)};
        std::function<int32_t(const Call &)> hk;
        int32_t r = VUVE_OK;
        uint32_t addr = 0;
        bool tracked = false;
        {
            std::lock_guard<std::mutex> g(m);
            // Logged before the hook runs, so a test can see a call that is still blocked in its
            // hook.
            calls.push_back(c);
            auto s = scripted.find(op);
            if (s != scripted.end() && !s->second.empty()) {
                r = s->second.front();
                // The scripted result is used up even when the hook later replaces it.
                s->second.pop_front();
            } else if (auto d = defaults.find(op); d != defaults.end()) {
                r = d->second;
            }
            auto hi = hooks.find(op);
            if (hi != hooks.end())
                hk = hi->second;
            // Handle -1 is never in the map, as handles start at 0, so search, sleep and the like
            // are not counted.
            auto ai = handle_ip.find(h);
            if (ai != handle_ip.end()) {
                addr = ai->second;
                tracked = true;
                int &now = running[addr];
                ++now;
                // Keeps the highest number seen. If a second call on the address arrives while the
                // first sits in its hook, now is 2 and the maximum becomes 2, staying there after
                // both return.
                if (now > max_parallel[addr])
                    max_parallel[addr] = now;
            }
        }
        if (hk) {
            // Called on a copy and without the mutex: a hook may block on a Gate or use this
            // object while other threads go on making calls.
            int32_t hr = hk(c);
            if (hr != 0)
                r = hr;
        }
        if (tracked) {
            // Taken off only after the hook has returned, so the time spent blocked in it counts
            // as running.
            std::lock_guard<std::mutex> g(m);
            --running[addr];
        }
        return r;
    }

    // Guards the log, scripts, hooks, models and handle maps; mutable because the const observers
    // lock it too. It is not held while a hook or callback runs.
    mutable std::mutex m;
    // Separate from m, since it stays locked across the callbacks. The order is this one first,
    // then m inside run.
    std::mutex search_lock;
    std::vector<Call> calls;
    std::map<std::string, std::deque<int32_t>> scripted;
    std::map<std::string, int32_t> defaults;
    std::map<std::string, std::function<int32_t(const Call &)>> hooks;
    std::map<std::pair<uint32_t, uint16_t>, ModelInfo> models;
    std::map<int32_t, std::pair<vuve_progress_cb, void *>> callbacks;
    // Address of each handle opened so far; entries stay after close.
    std::map<int32_t, uint32_t> handle_ip;
    std::map<uint32_t, int> running;
    std::map<uint32_t, int> max_parallel;
    int32_t next_handle = 0;
};

} // namespace sorvel::test
