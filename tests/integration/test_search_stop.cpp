// A search stopped from another thread: it leaves its wait for replies at
// once instead of at the next answer or the end of its pass, and a stop made
// before it starts sends nothing. Against a simulated device on 127.0.2.6x
// that hears every request and answers none, with a wait far longer than
// the test's CTest timeout.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "devsim.h"
#include "localaddr.h"
#include "vuve.h"
#include "vuve_host.h"

namespace {

using devsim::DeviceConfig;

std::atomic<int> g_calls{0};

int32_t on_device(_DSDEVICE *)
{
    ++g_calls;
    return 1;   // never asks to stop: only the stop descriptor ends the search
}

class SearchStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls = 0;
        ASSERT_EQ(vuve_init(), VUVE_OK);
        ASSERT_EQ(vuve::local_addr_refresh(), 1);
        senders_ = static_cast<size_t>(vuve::local_addr_count());
        stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_GE(stop_, 0);
        // One pass that would wait ten minutes for an answer.
        vuve_set_search_timing(600000, 1);
    }
    void TearDown() override
    {
        sim_.stop();
        if (stop_ >= 0)
            close(stop_);
        vuve_cleanup();
    }
    void silent_device(const char *addr)
    {
        DeviceConfig c;
        c.generation = devsim::Generation::framed;
        c.address = addr;
        c.id = 0x80001234u;
        c.model = 0x0051;
        c.mac1 = {0x02, 0x5E, 0x7A, 0x10, 0x20, 0x60};
        c.faults.drop_next = 1000;   // hears every request, answers none
        sim_.add_device(c);
        sim_.start();
    }
    void set_stop() const
    {
        const uint64_t one = 1;
        ASSERT_EQ(write(stop_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }

    int stop_ = -1;
    size_t senders_ = 1;
    devsim::Simulator sim_;
};

TEST_F(SearchStop, StopFromAnotherThreadEndsTheWaitForReplies)
{
    silent_device("127.0.2.60");
    // The stop comes once the device has heard the request, so the search
    // is inside its wait for replies.
    std::thread stopper([this] {
        if (sim_.wait_requests(0, senders_, std::chrono::seconds(20)))
            set_stop();
    });
    const int32_t r = vuve::host::search(inet_addr("127.0.2.60"), on_device, stop_);
    stopper.join();

    EXPECT_EQ(r, VUVE_ERR_CANCELLED);
    EXPECT_EQ(sim_.requests(0).size(), senders_);
    EXPECT_EQ(g_calls.load(), 0);   // neither an answer nor the end of a pass
}

TEST_F(SearchStop, StopBeforeTheStartSendsNothing)
{
    silent_device("127.0.2.61");
    set_stop();

    EXPECT_EQ(vuve::host::search(inet_addr("127.0.2.61"), on_device, stop_), VUVE_ERR_CANCELLED);
    EXPECT_TRUE(sim_.requests(0).empty());
    EXPECT_EQ(g_calls.load(), 0);
}

// The stop ends the search that waits for the library, too: it runs after
// the one before it has ended and returns at once.
TEST_F(SearchStop, StoppedSearchWaitingForTheLibraryEndsWhenItsTurnComes)
{
    silent_device("127.0.2.62");
    const int first_stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(first_stop, 0);
    std::atomic<int32_t> first{1};
    std::thread running([&] {
        first = vuve::host::search(inet_addr("127.0.2.62"), on_device, first_stop);
    });
    ASSERT_TRUE(sim_.wait_requests(0, senders_, std::chrono::seconds(20)));
    set_stop();   // the second search's stop, before it has begun
    std::thread waiting([&] {
        EXPECT_EQ(vuve::host::search(inet_addr("127.0.2.62"), on_device, stop_),
                  VUVE_ERR_CANCELLED);
    });
    const uint64_t one = 1;
    ASSERT_EQ(write(first_stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    running.join();
    waiting.join();
    close(first_stop);

    EXPECT_EQ(first.load(), VUVE_ERR_CANCELLED);
    // Only the first search sent its request.
    EXPECT_EQ(sim_.requests(0).size(), senders_);
}

TEST_F(SearchStop, NullCallbackIsRefused)
{
    EXPECT_EQ(vuve::host::search(inet_addr("127.0.2.63"), nullptr, stop_), VUVE_ERR_PARAM);
}

} // namespace
