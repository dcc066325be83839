/*
 * Exercises the handle table through the vuve_ calls and, for the timing of a handle, through the
 * slot behind it. The fixture initialises the library before a test, then closes every handle and
 * cleans up, so a test that fills the table leaves nothing to the next one. Tests outside the
 * fixture make the vuve_init and vuve_cleanup calls themselves, and HandleSweep closes its one
 * handle first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "slots.h"
#include "timing.h"
#include "vuve.h"

namespace {

class HandleTable : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vuve_init(), VUVE_OK); }
    void TearDown() override
    {
        // Handles that are not open are closed too; vuve_close answers those with VUVE_ERR_PARAM,
        // which is ignored here, so a test need not track what it left open.
        for (int32_t h = 0; h < 1024; ++h)
            vuve_close(h);
        vuve_cleanup();
    }
    _DSDEVICE dev{};
};

TEST_F(HandleTable, LowestFreeSlotAndFullTable)
{
    for (int32_t i = 0; i < 1024; ++i) {
        // The start value -7 is neither a slot number nor the -2 of a full table, so a handle that
        // was not written shows up.
        int32_t h = -7;
        ASSERT_EQ(vuve_open(&dev, &h), VUVE_OK);
        ASSERT_EQ(h, i);
    }
    int32_t h = -7;
    EXPECT_EQ(vuve_open(&dev, &h), VUVE_ERR_FULL);
    EXPECT_EQ(h, -2);

    // The higher slot is freed first. A table that reused slots in the order of their release
    // would hand out 517 before 3 and fail below.
    ASSERT_EQ(vuve_close(517), VUVE_OK);
    ASSERT_EQ(vuve_close(3), VUVE_OK);
    ASSERT_EQ(vuve_open(&dev, &h), VUVE_OK);
    EXPECT_EQ(h, 3);
    ASSERT_EQ(vuve_open(&dev, &h), VUVE_OK);
    EXPECT_EQ(h, 517);
}

TEST_F(HandleTable, NullArgumentsAreRefused)
{
    int32_t h = 0;
    EXPECT_EQ(vuve_open(nullptr, &h), VUVE_ERR_PARAM);
    EXPECT_EQ(vuve_open(&dev, nullptr), VUVE_ERR_PARAM);
    EXPECT_EQ(vuve_search(0, nullptr), VUVE_ERR_PARAM);
}

TEST_F(HandleTable, ConcurrentOpenAndCloseNeverShareASlot)
{
    // Holds the number of the thread that has the slot, or -1 while no thread claims it.
    std::atomic<int32_t> owner[1024];
    for (auto &o : owner)
        o.store(-1);
    std::atomic<bool> clash{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                int32_t h = -1;
                if (vuve_open(&dev, &h) != VUVE_OK)
                    continue;
                // The exchange succeeds only while the entry is -1. If two threads were given the
                // same handle, the second would find the first one's number and set clash.
                int32_t expected = -1;
                if (!owner[h].compare_exchange_strong(expected, t))
                    clash = true;
                // The claim is dropped before the close. After vuve_close another thread may get
                // the same handle at once, and a claim still standing would look like a clash.
                owner[h].store(-1);
                vuve_close(h);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_FALSE(clash.load());
}

// A handle's own wait and tries: a negative value keeps the setting, and a
// freed slot starts again from the defaults.
TEST_F(HandleTable, HandleTimingKeepsNegativeValuesAndResetsWithTheSlot)
{
    int32_t h = -1;
    ASSERT_EQ(vuve_open(&dev, &h), VUVE_OK);
    const vuve::Slot *s = vuve::slot_get(h);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(vuve::set_handle_timing(h, 250, 3), VUVE_OK);
    EXPECT_EQ(s->timing.wait_ms, 250u);
    EXPECT_EQ(s->timing.tries, 3);
    EXPECT_EQ(vuve::set_handle_timing(h, -1, 7), VUVE_OK);
    EXPECT_EQ(s->timing.wait_ms, 250u);
    EXPECT_EQ(s->timing.tries, 7);
    EXPECT_EQ(vuve::set_handle_timing(h, 400, -1), VUVE_OK);
    EXPECT_EQ(s->timing.wait_ms, 400u);
    EXPECT_EQ(s->timing.tries, 7);
    ASSERT_EQ(vuve_close(h), VUVE_OK);
    ASSERT_EQ(vuve_open(&dev, &h), VUVE_OK);
    // The slot is looked up again after the reopening, and the 400 and 7 set before must have
    // given way to 1000 and 5.
    s = vuve::slot_get(h);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->timing.wait_ms, 1000u);
    EXPECT_EQ(s->timing.tries, 5);
}

TEST(SearchTiming, NegativeValuesKeepTheSetting)
{
    ASSERT_EQ(vuve_init(), VUVE_OK);
    EXPECT_EQ(vuve_set_search_timing(-1, 3), -1);
    EXPECT_EQ(vuve_set_search_timing(250, -1), 250);
    vuve_cleanup();
}

// Every handle operation answers VUVE_ERR_PARAM for an out-of-range, a freed
// and a never-used handle, before anything is sent.
TEST(HandleSweep, EveryOperationRefusesBadHandles)
{
    ASSERT_EQ(vuve_init(), VUVE_OK);
    _DSDEVICE dev{};
    int32_t freed = -1;
    ASSERT_EQ(vuve_open(&dev, &freed), VUVE_OK);
    ASSERT_EQ(vuve_close(freed), VUVE_OK);

    uint8_t info[48];
    _DSSTATUS st;
    uint32_t u32 = 0;
    int32_t i32 = 0;
    _DSIPENTRY entry;
    _DSACLITEM items[16] = {};
    // The values are one below the range, one past the last handle 1023, a closed handle and one
    // that this test never opened.
    for (int32_t h : {-1, 1024, freed, 1000}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(vuve_close(h), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_set_callback(h, nullptr, nullptr), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_set_processing_wait(h, 1), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve::set_handle_timing(h, 1, 1), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_locate(h, 1), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_get_firmware_info(h, info), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_get_status(h, &st), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_get_netmask(h, 255, &u32), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_get_gateway(h, 255, &u32), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_get_ip_settings(h, 1, &i32, &entry), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_get_acl(h, 0, &i32, items), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_login(h, ""), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_logout(h), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_save_restart(h), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_set_ip(h, 255, 0x0102000Au), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_set_netmask(h, 255, 0x00FFFFFFu), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_set_gateway(h, 255, 0x0102000Au), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_set_ip_config(h, 255, 1), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_set_acl(h, 1, items), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_upgrade_firmware(h, "/nonexistent"), VUVE_ERR_PARAM);
        EXPECT_EQ(vuve_upgrade_image(h, "/nonexistent", nullptr), VUVE_ERR_PARAM);
    }
    vuve_cleanup();
}

} // namespace
