// A device list without threads: the test hands the dispatcher's jobs out
// and runs the device workers itself.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "dscfgthread.h"
#include "dslist.h"
#include "dsthread.h"
#include "fake_api.h"

namespace sorvel::test {

inline DsOptions manual()
{
    DsOptions o;
    o.start_threads = false;
    return o;
}

class ManualJobs : public ::testing::Test {
protected:
    ManualJobs() : list(api, manual()) { api.unknown_models_found = true; }

    // A device whose handle is open, with the log cleared.
    int32_t device(const char *addr, uint8_t mac)
    {
        const int32_t index = list.ds_table_merge(make_dev(addr, mac));
        hand_out();
        run(index);
        api.clear_log();
        return index;
    }
    void hand_out()
    {
        while (list.dispatcher().pass()) {
        }
    }
    // Runs up to n queued jobs of the device (all when n < 0).
    void run(int32_t index, int n = -1)
    {
        while (n-- != 0 && list.ds_table_at(index)->worker->run_once()) {
        }
    }
    std::vector<int32_t> pending(int32_t index)
    {
        return list.dispatcher().pending_codes(list.ds_table_at(index));
    }

    FakeApi api;
    TDsList list;
};

} // namespace sorvel::test
