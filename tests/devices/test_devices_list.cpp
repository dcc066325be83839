// The device list: the search callback, the device table merge, the
// same-device rule, the shown list with its "Fixed" marks, duplicate
// addresses, the IP report list, the search worker and the release at the
// end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstring>
#include <thread>

#include "dslist.h"
#include "selection.h"
#include "fake_api.h"
#include "vuve_defs.h"

namespace sorvel {
namespace {

using test::FakeApi;
using test::ip;
using test::make_dev;

// Both timing arguments are 0. The tests that use this helper give the fake API no answers of its
// own, so a finished search leaves the found list empty and the test then feeds answers in through
// on_device(). Answers delivered after the search is done still count.
void run_search(TDsList &list, uint32_t target)
{
    list.ds_start_search(target, 0, 0);
    while (!list.ds_search_done())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// With start_threads off the test drives the dispatcher with pass() and each device worker with
// run_once(), so queued steps stay pending until the test moves them. The search worker still runs
// by itself, which is why searches are polled for completion.
DsOptions manual()
{
    DsOptions o;
    o.start_threads = false;
    return o;
}

class List : public ::testing::Test {
protected:
    // Model 0x0001 is what make_dev() is taken to use when no model is given. Without this entry
    // the callback would answer 2 and list nothing.
    List() : list(api, manual()) { api.add_model(0x0001, {}); }

    // The callback gets a pointer to a local copy that ends with the call, so the caller's
    // descriptor stays as it was and can be reused.
    int32_t on_device(_DSDEVICE d) { return list.ds_on_device(&d); }
    // Dereferences the record without a check, so the index must belong to an existing table
    // record.
    _DSDEVICE info(int32_t index) { return ds_info(*list.ds_table_at(index)); }
    // Step codes still waiting in the dispatcher for one record, in the order they were queued.
    // Once pass() has handed a step out it is no longer in this list.
    std::vector<int32_t> codes(int32_t index)
    {
        return list.dispatcher().pending_codes(list.ds_table_at(index));
    }

    // Members are built in declaration order and destroyed in reverse, so api exists before list
    // takes it in its constructor and outlives it.
    FakeApi api;
    TDsList list;
};

// ---- search callback ---------------------------------------------------------------------

TEST_F(List, CallbackResults)
{
    // The return value steers the search: 1 goes on, 2 passes over the device and goes on, 0 ends
    // it. A null device marks the end of a pass and gives 1 or 0 by the same stop state.
    EXPECT_EQ(list.ds_on_device(nullptr), 1);                    // end of a pass
    EXPECT_EQ(on_device(make_dev("127.0.0.2", 1, 0x0009)), 2);   // model not in the table
    EXPECT_EQ(list.ds_found_count(), 0);
    EXPECT_EQ(list.ds_table_count(), 0);
    EXPECT_EQ(on_device(make_dev("127.0.0.2", 1)), 1);
    EXPECT_EQ(list.ds_found_count(), 1);
    list.ds_stop_search();
    EXPECT_EQ(on_device(make_dev("127.0.0.3", 2)), 0);           // stopped: nothing touched
    EXPECT_EQ(list.ds_on_device(nullptr), 0);
    EXPECT_EQ(list.ds_found_count(), 1);
    EXPECT_EQ(list.ds_table_count(), 1);
}

// A full found list ends the search with 0, and the refused device must not reach the device table
// either.
TEST_F(List, FoundListEndsTheSearchAt1024)
{
    for (int i = 0; i < 1024; ++i) {
        _DSDEVICE d = make_dev("127.0.0.2", 1);
        // Each device needs its own address and its own MAC, since equal MACs alone would make two
        // of them the same device. For i = 300 the address is 0x0A00012C and the MAC bytes are 1
        // and 44, because 300 = 1 * 256 + 44.
        d.ip1_reported = d.ip1 = static_cast<uint32_t>(0x0A000000 + i);
        d.mac1[3] = static_cast<uint8_t>(i >> 8);
        d.mac1[4] = static_cast<uint8_t>(i);
        ASSERT_EQ(on_device(d), 1) << i;
    }
    EXPECT_EQ(list.ds_found_count(), 1024);
    EXPECT_EQ(on_device(make_dev("127.0.0.9", 9)), 0);
    EXPECT_EQ(list.ds_found_count(), 1024);
    EXPECT_EQ(list.ds_table_count(), 1024);
}

TEST_F(List, SameDeviceTwiceInOneSearchIsListedOnce)
{
    EXPECT_EQ(on_device(make_dev("127.0.0.2", 1)), 1);
    EXPECT_EQ(on_device(make_dev("127.0.0.2", 1)), 1);
    // A last byte of 0 makes make_dev() leave the whole MAC empty. With the same reported address,
    // an empty MAC on one side is enough for a match.
    _DSDEVICE no_mac = make_dev("127.0.0.2", 0);   // same address, MAC unknown
    EXPECT_EQ(on_device(no_mac), 1);
    EXPECT_EQ(list.ds_found_count(), 1);
    EXPECT_EQ(list.ds_table_count(), 1);
    EXPECT_EQ(list.ds_found_index(0), 0);
    // Positions outside the found list give -1 as an index and nullptr as a record.
    EXPECT_EQ(list.ds_found_index(1), -1);
    EXPECT_EQ(list.ds_found_index(-1), -1);
    EXPECT_EQ(list.ds_found_device(0), list.ds_table_at(0));
    EXPECT_EQ(list.ds_found_device(1), nullptr);
}

// ---- device table merge -----------------------------------------------------------------

TEST_F(List, NewRecordGetsWorkerWaitsAndOpenSteps)
{
    // The braces hold the feature bits, then the transmit wait and the flash wait that a new
    // record copies from its model.
    api.add_model(0x0002, {0, 12000, 34000});
    const int32_t index = list.ds_table_merge(make_dev("127.0.0.2", 1, 0x0002));
    ASSERT_EQ(index, 0);
    _DSONEINFO *d = list.ds_table_at(0);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->worker, nullptr);
    EXPECT_EQ(d->transmit_wait, 12000);
    EXPECT_EQ(d->flash_wait, 34000);
    // Merging only queues the open step. Until a worker runs it the record has no flags set and
    // its handle is -1.
    EXPECT_EQ(d->flags.load(), 0);
    EXPECT_EQ(d->handle, -1);
    EXPECT_EQ(codes(0), (std::vector<int32_t>{DS_STEP_OPEN}));

    // A model without a record: 30000 each.
    const int32_t other = list.ds_table_merge(make_dev("127.0.0.3", 2, 0x0077));
    EXPECT_EQ(list.ds_table_at(other)->transmit_wait, 30000);
    EXPECT_EQ(list.ds_table_at(other)->flash_wait, 30000);
}

TEST_F(List, SameAddressAgainUpdatesDescriptorOnly)
{
    _DSDEVICE d = make_dev("127.0.0.2", 1);
    ASSERT_EQ(list.ds_table_merge(d), 0);
    // A changed ip2 or serial number does not affect the connection, so the descriptor is
    // overwritten without a close and a new open. A changed ip1 would need both.
    d.ip2 = ip("203.0.113.5");
    d.serial = 777;
    EXPECT_EQ(list.ds_table_merge(d), 0);
    EXPECT_EQ(info(0).ip2, ip("203.0.113.5"));
    EXPECT_EQ(info(0).serial, 777u);
    // Merging identical open steps: still one of each pending.
    EXPECT_EQ(codes(0), (std::vector<int32_t>{DS_STEP_OPEN}));
}

TEST_F(List, NewAddressReopensTheHandleAndKeepsTheIndex)
{
    ASSERT_EQ(list.ds_table_merge(make_dev("127.0.0.2", 1)), 0);
    ASSERT_EQ(list.ds_table_merge(make_dev("127.0.0.3", 2)), 1);
    // Let the opening steps run: the dispatcher hands them out, the worker runs them.
    while (list.dispatcher().pass()) {
    }
    // The dispatcher must be drained first, since run_once() can only run steps that pass() has
    // handed to this worker. It returns false when nothing is left, which ends the loop.
    while (list.ds_table_at(0)->worker->run_once()) {
    }
    ASSERT_TRUE(ds_has_flags(*list.ds_table_at(0), DSF_OPEN));

    // The device answers on the same reported address... with a new ip1: the
    // rule matches by reported address and MAC.
    _DSDEVICE moved = make_dev("127.0.0.2", 1);
    // Only ip1 changes. The reported address and the MAC still match the stored record, so the
    // merge returns index 0 instead of appending.
    moved.ip1 = ip("127.0.0.20");
    EXPECT_EQ(list.ds_table_merge(moved), 0);
    // The close has to come first, because the handle was opened for the old address and would
    // otherwise still be held when the new one is opened.
    EXPECT_EQ(codes(0), (std::vector<int32_t>{DS_STEP_CLOSE, DS_STEP_OPEN}));
    EXPECT_EQ(info(0).ip1, ip("127.0.0.20"));

    // The address flags alone count as a change too.
    _DSDEVICE flagged = moved;
    flagged.ip_flags = 1;
    EXPECT_EQ(list.ds_table_merge(flagged), 0);
    // Nothing has run since the last merge, so the first close and open pair is still pending and
    // the second pair is queued behind it.
    EXPECT_EQ(codes(0), (std::vector<int32_t>{DS_STEP_CLOSE, DS_STEP_OPEN, DS_STEP_CLOSE,
                                              DS_STEP_OPEN}));

    while (list.dispatcher().pass()) {
    }
    // Drops the calls made by the first opening, so that the log holds only what the two queued
    // pairs cause.
    api.clear_log();
    while (list.ds_table_at(0)->worker->run_once()) {
    }
    auto log = api.log();
    // Each pair makes three calls, close, open and set_callback, so two pairs give 6.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].op, "close");
    EXPECT_EQ(log[1].op, "open");
    EXPECT_EQ(log[1].a, ip("127.0.0.20"));
    EXPECT_EQ(log[2].op, "set_callback");
}

// ---- same-device rule --------------------------------------------------------------------

struct RuleCase {
    // Becomes the last part of the test name, so googletest needs it to be unique and made of
    // letters, digits or underscores.
    const char *name;
    // Side a is the device that has just answered and side b is the stored one, which matters
    // because a's second MAC is also compared with b's first.
    uint16_t a_model, b_model;
    const char *a_rep, *b_rep;   // ip1_reported
    uint8_t a_mac, b_mac;        // last MAC byte, 0 = empty MAC
    uint8_t a_mac2;              // last byte of a's mac2, 0 = empty
    uint32_t a_serial, b_serial;
    // Registers a's model with the serial identity feature. In the other cases the model is
    // unknown to the API and the rule has to work without a record for it.
    bool serial_feature;
    bool same;
    // Expected last MAC bytes after the call, because the rule may write to both descriptors: a
    // match by address fills an empty MAC from the other side.
    uint8_t a_mac_after, b_mac_after;
};

class SameDevice : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SameDevice, Rule)
{
    const RuleCase &c = GetParam();
    FakeApi api;
    if (c.serial_feature)
        api.add_model(c.a_model, {VUVE_FEATURE_SERIAL_IDENTITY});
    _DSDEVICE a = make_dev(c.a_rep, c.a_mac, c.a_model);
    _DSDEVICE b = make_dev(c.b_rep, c.b_mac, c.b_model);
    if (c.a_mac2 != 0) {
        // Same form as the MACs from make_dev(), so a_mac2 = 6 equals the MAC of a device b made
        // with last byte 6.
        const uint8_t m2[6] = {0x00, 0x1A, 0x2B, 0x00, 0x00, c.a_mac2};
        std::memcpy(a.mac2, m2, 6);
    }
    a.serial = c.a_serial;
    b.serial = c.b_serial;
    EXPECT_EQ(ds_same_device(a, b, api), c.same);
    EXPECT_EQ(a.mac1[5], c.a_mac_after);
    EXPECT_EQ(b.mac1[5], c.b_mac_after);
    // The MAC must be taken over whole and not just in its last byte: the leading bytes are
    // present exactly when a ends up with a MAC.
    EXPECT_EQ(a.mac1[0] == 0x00 && a.mac1[1] == 0x1A, c.a_mac_after != 0);
}

// The cases spell out the rule. Different models do not match. With equal reported addresses,
// equal MACs or an empty one match, while two different MACs need the serial feature and equal
// serials: 9 and 9 match, 9 and 8 do not. With different addresses a non-empty MAC of a, first or
// second, must equal b's MAC.
INSTANTIATE_TEST_SUITE_P(
    Cases, SameDevice,
    ::testing::Values(
        RuleCase{"OtherModel", 1, 2, "10.0.0.1", "10.0.0.1", 5, 5, 0, 0, 0, false, false, 5, 5},
        RuleCase{"EqualMac", 1, 1, "10.0.0.1", "10.0.0.1", 5, 5, 0, 0, 0, false, true, 5, 5},
        RuleCase{"NewMacEmptyTakesStored", 1, 1, "10.0.0.1", "10.0.0.1", 0, 5, 0, 0, 0, false,
                 true, 5, 5},
        RuleCase{"BothEmpty", 1, 1, "10.0.0.1", "10.0.0.1", 0, 0, 0, 0, 0, false, true, 0, 0},
        RuleCase{"StoredEmptyTakesNew", 1, 1, "10.0.0.1", "10.0.0.1", 7, 0, 0, 0, 0, false, true,
                 7, 7},
        RuleCase{"OtherMacNoFeature", 1, 1, "10.0.0.1", "10.0.0.1", 5, 6, 0, 9, 9, false, false,
                 5, 6},
        RuleCase{"OtherMacFeatureSameSerial", 1, 1, "10.0.0.1", "10.0.0.1", 5, 6, 0, 9, 9, true,
                 true, 5, 6},
        RuleCase{"OtherMacFeatureOtherSerial", 1, 1, "10.0.0.1", "10.0.0.1", 5, 6, 0, 9, 8,
                 true, false, 5, 6},
        RuleCase{"OtherAddressSameMac", 1, 1, "10.0.0.1", "10.0.0.2", 5, 5, 0, 0, 0, false, true,
                 5, 5},
        RuleCase{"OtherAddressOtherMac", 1, 1, "10.0.0.1", "10.0.0.2", 5, 6, 0, 0, 0, false,
                 false, 5, 6},
        RuleCase{"OtherAddressBothEmpty", 1, 1, "10.0.0.1", "10.0.0.2", 0, 0, 0, 0, 0, false,
                 false, 0, 0},
        RuleCase{"OtherAddressMac2MatchesStored", 1, 1, "10.0.0.1", "10.0.0.2", 5, 6, 6, 0, 0,
                 false, true, 5, 6},
        // An empty WAN MAC address does not match an empty stored MAC address.
        RuleCase{"OtherAddressEmptyMac2AndStored", 1, 1, "10.0.0.1", "10.0.0.2", 5, 0, 0, 0, 0,
                 false, false, 5, 0}),
    [](const auto &p) { return std::string(p.param.name); });

// The same completion seen through the table: the stored descriptor starts without a MAC, and the
// second answer fills in 0x42 instead of adding a second record.
TEST_F(List, RuleAgainstStoredRecordCompletesItsMac)
{
    ASSERT_EQ(list.ds_table_merge(make_dev("127.0.0.2", 0)), 0);   // stored without MAC
    EXPECT_EQ(list.ds_table_merge(make_dev("127.0.0.2", 0x42)), 0);
    EXPECT_EQ(info(0).mac1[5], 0x42);
    EXPECT_EQ(list.ds_table_count(), 1);
}

// ---- shown list ----------------------------------------------------------------------------

TEST_F(List, MergeResultsAppendsAndMarksFixed)
{
    on_device(make_dev("127.0.0.2", 1));
    on_device(make_dev("127.0.0.3", 2));
    // A nonzero argument marks the devices just found as Fixed, and 0 takes the mark from them.
    // The result is the length of the shown list.
    EXPECT_EQ(list.ds_merge_results(1), 2);
    ASSERT_EQ(list.ds_show_count(), 2);
    EXPECT_EQ(list.ds_index_at(0), 0);
    EXPECT_EQ(list.ds_index_at(1), 1);
    EXPECT_EQ(list.ds_device_at(1), list.ds_table_at(1));
    EXPECT_EQ(list.ds_device_at(2), nullptr);
    EXPECT_EQ(list.ds_index_at(-1), -1);
    EXPECT_TRUE(ds_has_flags(*list.ds_device_at(0), DSF_FIXED));
    EXPECT_TRUE(ds_has_flags(*list.ds_device_at(1), DSF_FIXED));
}

TEST_F(List, BroadcastAfterSearchByAddressKeepsTheFixedDevice)
{
    // A search by address finds device F.
    run_search(list, ip("127.0.0.2"));
    // Delivered by hand after the worker has finished. The device goes to the found list and
    // becomes a shown row only with the merge below.
    on_device(make_dev("127.0.0.2", 1));
    ASSERT_EQ(list.ds_merge_results(1), 1);

    // A broadcast search answered by another device only.
    run_search(list, 0xFFFFFFFFu);
    EXPECT_EQ(list.ds_show_count(), 1);                    // F stays (Fixed)
    EXPECT_EQ(list.ds_found_count(), 0);                   // found list emptied
    on_device(make_dev("127.0.0.3", 2));
    // Merging with 0 changes the mark only on devices found in this search. F did not answer, so
    // it keeps Fixed, while the new device gets a row without it.
    EXPECT_EQ(list.ds_merge_results(0), 2);
    EXPECT_TRUE(ds_has_flags(*list.ds_device_at(0), DSF_FIXED));
    EXPECT_FALSE(ds_has_flags(*list.ds_device_at(1), DSF_FIXED));

    // The next broadcast drops the unfixed device; F answers and loses "Fixed".
    run_search(list, 0xFFFFFFFFu);
    EXPECT_EQ(list.ds_show_count(), 1);
    EXPECT_EQ(list.ds_index_at(0), 0);
    on_device(make_dev("127.0.0.2", 1));
    // F is in the found list this time, so merging with 0 removes its mark and the next broadcast
    // may drop its row.
    EXPECT_EQ(list.ds_merge_results(0), 1);
    EXPECT_FALSE(ds_has_flags(*list.ds_device_at(0), DSF_FIXED));

    // Now a broadcast empties the shown list.
    run_search(list, 0xFFFFFFFFu);
    EXPECT_EQ(list.ds_show_count(), 0);
    // Table indices must stay valid after the shown list is cut, since rows and jobs refer to
    // records by index.
    EXPECT_EQ(list.ds_table_count(), 2);                   // records stay
}

TEST_F(List, RemovedFromTheShownListComesBackWhenFoundAgain)
{
    on_device(make_dev("127.0.0.2", 1));
    on_device(make_dev("127.0.0.3", 2));
    on_device(make_dev("127.0.0.4", 3));
    ASSERT_EQ(list.ds_merge_results(1), 3);
    // Kept across the removal and the next search to show that the device returns with the very
    // same record.
    _DSONEINFO *middle = list.ds_device_at(1);
    EXPECT_FALSE(list.ds_remove_shown(3));
    EXPECT_FALSE(list.ds_remove_shown(-1));
    EXPECT_TRUE(list.ds_remove_shown(1));
    ASSERT_EQ(list.ds_show_count(), 2);
    EXPECT_EQ(list.ds_index_at(0), 0);
    // Rows close up, but each keeps its table index: row 1 now refers to record 2.
    EXPECT_EQ(list.ds_index_at(1), 2);                     // the last one moved up
    // Removing a row also clears Fixed, so the record carries no mark while it is not shown.
    EXPECT_FALSE(ds_has_flags(*middle, DSF_FIXED));
    EXPECT_EQ(list.ds_table_count(), 3);                   // the record stays

    // Found again: listed again, with its own record.
    run_search(list, ip("127.0.0.3"));
    on_device(make_dev("127.0.0.3", 2));
    EXPECT_EQ(list.ds_merge_results(1), 3);
    // The row is appended at the end and not put back in the middle, so the order is now records
    // 0, 2, 1.
    EXPECT_EQ(list.ds_device_at(2), middle);
    EXPECT_TRUE(ds_has_flags(*middle, DSF_FIXED));
}

TEST_F(List, SearchByAddressLeavesTheShownList)
{
    on_device(make_dev("127.0.0.2", 1));
    on_device(make_dev("127.0.0.3", 2));
    // Merged without Fixed, so these rows would go at a broadcast. They stay below because the
    // target is a single address.
    list.ds_merge_results(0);
    run_search(list, ip("127.0.0.4"));
    EXPECT_EQ(list.ds_show_count(), 2);
}

TEST_F(List, DeviceWithNewAddressKeepsItsRow)
{
    on_device(make_dev("127.0.0.2", 1));
    on_device(make_dev("127.0.0.3", 2));
    list.ds_merge_results(0);
    run_search(list, 0xFFFFFFFFu);
    // Both answer again; the first now at a new address (same MAC).
    on_device(make_dev("127.0.0.3", 2));
    // MAC 1 ties this answer to record 0 although its address is new, so the table stays at two
    // records and the descriptor takes the new address.
    on_device(make_dev("127.0.0.8", 1));
    EXPECT_EQ(list.ds_merge_results(0), 2);
    EXPECT_EQ(list.ds_index_at(0), 1);   // the broadcast cut the list; rows in found order
    EXPECT_EQ(list.ds_index_at(1), 0);
    EXPECT_EQ(ds_info(*list.ds_device_at(1)).ip1, ip("127.0.0.8"));
    EXPECT_EQ(list.ds_table_count(), 2);
}

// The search by address leaves the rows in place, and the answer matches record 0 by its MAC, so
// the row keeps its position while its address changes.
TEST_F(List, FixedDeviceWithNewAddressKeepsItsRow)
{
    on_device(make_dev("127.0.0.2", 1));
    on_device(make_dev("127.0.0.3", 2));
    list.ds_merge_results(1);
    run_search(list, ip("127.0.0.9"));
    on_device(make_dev("127.0.0.9", 1));
    EXPECT_EQ(list.ds_merge_results(1), 2);
    EXPECT_EQ(list.ds_index_at(0), 0);
    EXPECT_EQ(ds_info(*list.ds_device_at(0)).ip1, ip("127.0.0.9"));
    // The first open was never run, since no test step drained the dispatcher. The address change
    // queues its close and open behind it.
    EXPECT_EQ(codes(0), (std::vector<int32_t>{DS_STEP_OPEN, DS_STEP_CLOSE, DS_STEP_OPEN}));
}

TEST_F(List, DuplicateAddressesAmongShownDevices)
{
    on_device(make_dev("127.0.0.2", 1));
    on_device(make_dev("127.0.0.3", 2));
    list.ds_merge_results(0);
    EXPECT_FALSE(list.ds_find_duplicate_ip());
    _DSDEVICE twin = make_dev("127.0.0.3", 3);   // devices 2 and 3 share an address
    // With another reported address and another MAC the twin gets its own record. The duplicate is
    // then found through ip1, which both devices have as 127.0.0.3.
    twin.ip1_reported = ip("127.0.0.33");
    on_device(twin);
    list.ds_merge_results(0);
    ASSERT_EQ(list.ds_show_count(), 3);
    EXPECT_TRUE(list.ds_find_duplicate_ip());
}

// ---- IP report list ------------------------------------------------------------------------

TEST_F(List, ReportMergeUpdatesKnownAndAppendsNew)
{
    // Zeroed first, so that fields the test does not set compare equal between reports.
    _IPREPORT r{};
    r.id = 0x80005140;
    r.model = 4;
    const uint8_t mac[6] = {0, 0x1A, 0x2B, 1, 2, 3};
    std::memcpy(r.mac, mac, 6);
    r.lan_ip = ip("127.0.0.2");

    // Returns the position and whether the entry is new. The date is a whole day number and the
    // time a fraction of a day, so 0.25 is 06:00.
    auto [p0, n0] = list.ds_report_merge(r, 45000, 0.25);
    EXPECT_EQ(p0, 0);
    EXPECT_TRUE(n0);
    // Read again after further merges below, so entries must stay in place when others are
    // appended.
    _IPLINFO *e = list.ds_report_at(0);
    ASSERT_NE(e, nullptr);
    // A first report has no earlier one to show, so the previous and last times are equal and the
    // repeat count is 0.
    EXPECT_EQ(e->repeat_count, 0);
    EXPECT_EQ(e->prev_date, 45000);
    EXPECT_EQ(e->last_date, 45000);
    EXPECT_EQ(e->prev_time, 0.25);
    EXPECT_EQ(e->last_time, 0.25);

    _IPREPORT other = r;
    other.mac[5] = 4;                    // another device
    auto [p1, n1] = list.ds_report_merge(other, 45000, 0.3);
    EXPECT_EQ(p1, 1);
    EXPECT_TRUE(n1);

    r.lan_ip = ip("127.0.0.7");
    auto [p2, n2] = list.ds_report_merge(r, 45001, 0.5);
    EXPECT_EQ(p2, 0);
    EXPECT_FALSE(n2);
    // MAC and model match, so the changed LAN address updates the entry. The old last time, 45000
    // and 0.25, moves to the previous fields and the new one becomes 45001 and 0.5.
    EXPECT_EQ(e->repeat_count, 1);
    EXPECT_EQ(e->report.lan_ip, ip("127.0.0.7"));
    EXPECT_EQ(e->prev_date, 45000);
    EXPECT_EQ(e->prev_time, 0.25);
    EXPECT_EQ(e->last_date, 45001);
    EXPECT_EQ(e->last_time, 0.5);

    _IPREPORT other_model = r;
    // The model is part of the identity: the same MAC with model 5 is a new entry.
    other_model.model = 5;
    EXPECT_TRUE(list.ds_report_merge(other_model, 1, 0).second);
    EXPECT_EQ(list.ds_report_count(), 3);
    EXPECT_EQ(list.ds_report_at(3), nullptr);
    list.ds_report_clear();
    EXPECT_EQ(list.ds_report_count(), 0);
}

TEST_F(List, ReportMergeWithTheClockUsesTodaysDate)
{
    _IPREPORT r{};
    list.ds_report_merge(r);
    _IPLINFO *e = list.ds_report_at(0);
    ASSERT_NE(e, nullptr);
    // Days since 30 December 1899: well past 2020-01-01 (43831).
    EXPECT_GT(e->last_date, 43831);
    // The date must carry no fraction, because the part of the day is kept apart in last_time.
    EXPECT_EQ(e->last_date, static_cast<double>(static_cast<long>(e->last_date)));
    EXPECT_GE(e->last_time, 0.0);
    EXPECT_LT(e->last_time, 1.0);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // Needed for the offset from UTC, since the day is counted in local time. At 23:00 UTC with an
    // offset of 7200 the sum is 90000 seconds into the UTC day, which is already the next local
    // day.
    localtime_r(&now, &local);
    // Days from 1899-12-30 to 1970-01-01 are 25569.
    const double expect_date =
        25569 + std::floor((static_cast<double>(now) + static_cast<double>(local.tm_gmtoff)) /
                           86400.0);
    // One day of tolerance covers midnight passing between the two clock readings.
    EXPECT_NEAR(e->last_date, expect_date, 1.0);
}

// ---- records ---------------------------------------------------------------------------------

TEST(Record, WholeCopyAndViewCarryEveryValue)
{
    _DSONEINFO src;
    src.flags.store(DSF_OPEN | DSF_PROTECTED);
    src.progress_code.store(5);
    src.progress_phase.store(20);
    src.progress_percent.store(70);
    // All 16 bytes are in use, so the password has to be copied by length. A copy that looks for a
    // terminator would run past the field.
    std::memcpy(src.password, "0123456789abcdef", 16);   // 16 characters, no terminator
    src.info = make_dev("127.0.0.2", 1);
    src.handle = 9;
    src.transmit_wait = 100;
    src.flash_wait = 200;
    src.serial_no = 77;
    src.netmask = ip("255.255.255.0");
    src.gateway = ip("127.0.0.1");
    src.ip_mode = 1;
    // Values at high array positions reveal a copy that stops after the first elements.
    src.fw_info[47] = 0xAB;
    src.acl[15] = {1, ip("127.0.0.9"), ip("255.255.255.255")};
    src.acl_enabled = 1;

    _DSONEINFO dst;
    ds_copy_record(dst, src);
    EXPECT_EQ(dst.flags.load(), DSF_OPEN | DSF_PROTECTED);
    EXPECT_EQ(dst.progress_percent.load(), 70);
    EXPECT_EQ(std::memcmp(dst.password, src.password, 16), 0);
    EXPECT_EQ(std::memcmp(&dst.info, &src.info, sizeof src.info), 0);
    EXPECT_EQ(dst.handle, 9);
    EXPECT_EQ(dst.flash_wait, 200);
    EXPECT_EQ(dst.serial_no, 77u);
    EXPECT_EQ(dst.gateway, ip("127.0.0.1"));
    EXPECT_EQ(dst.ip_mode, 1);
    EXPECT_EQ(dst.fw_info[47], 0xAB);
    EXPECT_EQ(dst.acl[15].ip, ip("127.0.0.9"));
    EXPECT_EQ(dst.acl_enabled, 1);
    EXPECT_EQ(dst.worker, nullptr);

    // The view holds plain values read from the atomics, so it can be used without touching the
    // record again.
    DsView v = ds_view(src);
    EXPECT_EQ(v.flags, DSF_OPEN | DSF_PROTECTED);
    EXPECT_EQ(v.progress_code, 5);
    EXPECT_STREQ(v.password, "0123456789abcdef");   // terminated in the view
    EXPECT_EQ(v.info.ip1, ip("127.0.0.2"));
    EXPECT_EQ(v.netmask, ip("255.255.255.0"));
    EXPECT_EQ(v.acl[15].netmask, ip("255.255.255.255"));
    EXPECT_EQ(v.transmit_wait, 100);
}

// ---- jobs, release -------------------------------------------------------------------------

TEST_F(List, PostJobChecksTheIndex)
{
    // The table is still empty, so even index 0 is out of range and no job is made.
    EXPECT_EQ(list.ds_post_job(0, DS_STEP_LOCATE, 0, 0, false), nullptr);
    list.ds_table_merge(make_dev("127.0.0.2", 1));
    EXPECT_EQ(list.ds_post_job(1, DS_STEP_LOCATE, 0, 0, false), nullptr);
    EXPECT_EQ(list.ds_post_job(-1, DS_STEP_LOCATE, 0, 0, false), nullptr);
    _CMDOBJ *job = list.ds_post_job(0, DS_STEP_LOCATE, 1, 2, false);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->device, list.ds_table_at(0));
    EXPECT_EQ(job->data, 1u);
    EXPECT_EQ(job->param, 2u);
    // Stays 0 because the last argument of ds_post_job() was false.
    EXPECT_EQ(job->auto_free.load(), 0);
}

TEST_F(List, ReleaseAllClosesOpenHandlesAndEmptiesTheTables)
{
    on_device(make_dev("127.0.0.2", 1));
    on_device(make_dev("127.0.0.3", 2));
    list.ds_merge_results(0);
    // Open the first device only.
    api.script("open", {VUVE_OK, VUVE_ERR_TIMEOUT, VUVE_ERR_TIMEOUT});
    while (list.dispatcher().pass()) {
    }
    while (list.ds_table_at(0)->worker->run_once()) {
    }
    while (list.ds_table_at(1)->worker->run_once()) {
    }
    ASSERT_TRUE(ds_has_flags(*list.ds_table_at(0), DSF_OPEN));
    ASSERT_FALSE(ds_has_flags(*list.ds_table_at(1), DSF_OPEN));
    api.clear_log();
    list.ds_release_all();
    auto log = api.log();
    // Only a record with an open handle is closed. Handle 0 is a valid one, as a record that is
    // not open holds -1.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, "close");
    EXPECT_EQ(log[0].handle, 0);
    EXPECT_EQ(list.ds_table_count(), 0);
    EXPECT_EQ(list.ds_found_count(), 0);
    EXPECT_EQ(list.ds_show_count(), 0);
    // After the release the callback refuses devices with 0, so a late answer cannot fill the
    // emptied tables again.
    EXPECT_EQ(on_device(make_dev("127.0.0.4", 4)), 0);
    list.ds_release_all();   // twice is harmless
}

// ---- the search worker -------------------------------------------------------------------

TEST(ListSearch, WorkerRunsTheSearchWithItsTiming)
{
    FakeApi api;
    api.add_model(0x0001, {});
    // The fake search passes these to the list's callback one by one and keeps each return value
    // in answer_results.
    api.answers = {make_dev("127.0.0.2", 1), make_dev("127.0.0.3", 2, 0x0009),
                   make_dev("127.0.0.2", 1), make_dev("127.0.0.4", 3)};
    DsOptions o = manual();
    TDsList list(api, o);
    list.ds_start_search(ip("127.0.0.255"), 3, 700);
    while (!list.ds_search_done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto log = api.log();
    ASSERT_GE(log.size(), 2u);
    // The timing must be set before the search starts. It takes the two values in the opposite
    // order to ds_start_search(): first 700, then 3.
    EXPECT_EQ(log[0].op, "set_search_timing");
    EXPECT_EQ(log[0].a, 700);
    EXPECT_EQ(log[0].b, 3);
    EXPECT_EQ(log[1].op, "search");
    EXPECT_EQ(log[1].a, ip("127.0.0.255"));
    // In turn: a new device, a model that is not in the table, the first device again, and a new
    // device. That leaves two found.
    EXPECT_EQ(api.answer_results, (std::vector<int32_t>{1, 2, 1, 1}));
    ASSERT_EQ(list.ds_found_count(), 2);
    EXPECT_EQ(ds_info(*list.ds_found_device(1)).ip1, ip("127.0.0.4"));
}

// Answers arrive on another thread than the one that stops the search, so the stop has to take
// effect across threads.
TEST(ListSearch, StopEndsTheSearchAtTheNextAnswer)
{
    FakeApi api;
    api.add_model(0x0001, {});
    TDsList list(api, manual());
    // The library's thread: one answer, then (after Stop) another.
    test::Gate stopped;
    std::atomic<bool> first_in{false};
    std::thread library([&] {
        _DSDEVICE a = make_dev("127.0.0.2", 1);
        EXPECT_EQ(list.ds_on_device(&a), 1);
        first_in.store(true);
        stopped.wait();
        _DSDEVICE b = make_dev("127.0.0.3", 2);
        EXPECT_EQ(list.ds_on_device(&b), 0);
        EXPECT_EQ(list.ds_on_device(nullptr), 0);
    });
    // The stop must not overtake the first answer, which would then be refused with 0 instead of
    // accepted.
    while (!first_in.load())
        std::this_thread::yield();
    list.ds_stop_search();
    stopped.open();
    // Joined before the counts are read, so both late calls have returned by then.
    library.join();
    EXPECT_EQ(list.ds_found_count(), 1);
    EXPECT_EQ(list.ds_table_count(), 1);
}

TEST(ListSearch, NewSearchDoesNotWaitForAStoppedWorker)
{
    FakeApi api;
    api.add_model(0x0001, {});
    test::Gate release;
    std::atomic<bool> inside{false};
    std::atomic<bool> released{false};
    std::atomic<int> searches{0};
    api.answers = {make_dev("127.0.0.2", 1)};
    // The hook runs before the fake delivers its answers, so blocking here holds back the first
    // search's answer until the gate opens. The second search passes straight through.
    api.hook("search", [&](const test::Call &) {
        if (searches.fetch_add(1) == 0) {
            inside.store(true);
            release.wait();   // the first search is still waiting for answers
        }
        return 0;
    });
    TDsList list(api, manual());
    list.ds_start_search(0xFFFFFFFFu, 5, 1000);
    while (!inside.load())
        std::this_thread::yield();
    // The stop request does not end the blocked library call, so the search still counts as
    // running.
    list.ds_stop_search();
    EXPECT_FALSE(list.ds_search_done());
    // Had the new search waited for the old worker, it would only return
    // once the library lets go of the first search.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        released.store(true);
        release.open();
    });
    // Must return within the opener's one second, while the first search is still blocked. The
    // check of released right after it proves that it did.
    list.ds_start_search(0xFFFFFFFFu, 5, 1000);
    EXPECT_FALSE(released.load());
    EXPECT_FALSE(list.ds_search_done());
    // The thread uses locals of this test by reference, so it has to end before they do.
    opener.join();
    while (!list.ds_search_done())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(searches.load(), 2);
    // The first search's answer came after it was stopped and was refused,
    // although the second search had cleared the stop request by then.
    EXPECT_EQ(api.answer_results, (std::vector<int32_t>{0, 1}));
    ASSERT_EQ(list.ds_found_count(), 1);   // the second search found the device
    EXPECT_EQ(ds_info(*list.ds_found_device(0)).ip1, ip("127.0.0.2"));
}

// ---- selection check of the device commands ---------------------------------------------

// Shown devices: 0 open, 1 locked, 2 protected with its password accepted,
// 3 of another model id. Positions past the list stand for gone records.
TEST_F(List, SelectionRulesOfTheCommands)
{
    on_device(make_dev("127.0.0.2", 1));
    on_device(make_dev("127.0.0.3", 2));
    on_device(make_dev("127.0.0.4", 3));
    // The same model number 0x0001 but another id, which is what the same_model rule has to tell
    // apart.
    on_device(make_dev("127.0.0.5", 4, 0x0001, 0x80005200));
    ASSERT_EQ(list.ds_merge_results(0), 4);
    // Protected alone means locked. Protected together with an accepted password counts as
    // unlocked.
    ds_set_flags(*list.ds_device_at(1), DSF_PROTECTED);
    ds_set_flags(*list.ds_device_at(2), DSF_PROTECTED | DSF_PW_ACCEPTED);

    // With nothing set, the rule asks only that something is selected.
    SelectionRule any;
    SelectionRule one;
    one.one_only = true;
    SelectionRule first_unlocked;
    first_unlocked.first_only = true;
    first_unlocked.unlocked = true;
    SelectionRule unlocked;
    unlocked.unlocked = true;
    SelectionRule upgrade;
    upgrade.unlocked = true;
    upgrade.same_model = true;
    using V = SelectionVerdict;
    // Positions are checked in the order given, and the first failure decides. In {0, 3, 1} device
    // 3 has another id and is reached before the locked device 1, so the verdict is mixed_models,
    // while {0, 1, 3} gives locked. A gone record such as 9 is skipped later in the list, but in
    // first place it leaves the upgrade rule no model to compare with.
    const struct {
        const char *what;
        SelectionRule rule;
        std::vector<int> positions;
        V verdict;
    } cases[] = {
        {"nothing selected", any, {}, V::empty},
        {"any selection", any, {1, 3}, V::ok},
        {"one device", one, {1}, V::ok},
        {"two devices for one", one, {0, 2}, V::one_only},
        {"one device that is gone", one, {9}, V::empty},
        {"first is unlocked, a later one locked", first_unlocked, {0, 1}, V::ok},
        {"first is locked", first_unlocked, {1, 0}, V::locked},
        {"password accepted counts as unlocked", unlocked, {0, 2}, V::ok},
        {"a locked one among several", unlocked, {0, 2, 1}, V::locked},
        {"gone records are skipped", unlocked, {0, 9}, V::ok},
        {"one model", upgrade, {0, 2}, V::ok},
        {"another model", upgrade, {0, 3}, V::mixed_models},
        {"locked comes before the model, device by device", upgrade, {0, 1, 3}, V::locked},
        {"the model before a later lock", upgrade, {0, 3, 1}, V::mixed_models},
        {"upgrade needs the first record", upgrade, {9, 0}, V::empty},
    };
    for (const auto &c : cases)
        EXPECT_EQ(check_selection(list, c.positions, c.rule), c.verdict) << c.what;
}

} // namespace
} // namespace sorvel
