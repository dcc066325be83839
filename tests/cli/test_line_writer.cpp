// The standard-output writer: whole lines or nothing, under partial writes,
// interrupts and a reader that stops reading.
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "line_writer.h"

namespace {

using sorvel::LineWriter;

// An output that takes what each script step says: a byte count (at most
// that many of the piece), kEintr (the call is interrupted; optionally the
// program's interrupt flag goes up with it) or kError.
constexpr long kEintr = -1, kError = -2, kAll = 1L << 30;

struct FakeOutput {
    std::deque<long> script;
    bool interrupt_with_eintr = false;
    bool interrupted = false;
    bool ready = false;
    std::string written;
    std::vector<size_t> calls;   // the size of each piece offered

    LineWriter::Io io()
    {
        return {[this](const char *p, size_t n) -> ssize_t {
                    calls.push_back(n);
                    const long step = script.empty() ? kAll : script.front();
                    if (!script.empty())
                        script.pop_front();
                    if (step == kEintr) {
                        interrupted = interrupted || interrupt_with_eintr;
                        errno = EINTR;
                        return -1;
                    }
                    if (step == kError) {
                        errno = EIO;
                        return -1;
                    }
                    const size_t k = std::min(n, static_cast<size_t>(step));
                    written.append(p, k);
                    return static_cast<ssize_t>(k);
                },
                [this] { return ready; }, [this] { return interrupted; }};
    }
};

std::string line(char c, size_t length) { return std::string(length - 1, c) + "\n"; }

TEST(LineWriter, PiecesEndAtLineEndsAndFitOneAtomicWrite)
{
    FakeOutput o;
    LineWriter w(o.io());
    const std::string a = line('a', 1500), b = line('b', 1500), c = line('c', 1500);
    const std::string big = line('d', 6000);
    w.append(a + b + c + big + "tail");
    EXPECT_EQ(w.flush(false), LineWriter::Status::ok);
    // Two lines fit 4096 bytes, the third goes alone, the long line alone;
    // the unfinished tail waits.
    EXPECT_EQ(o.calls, (std::vector<size_t>{3000, 1500, 6000}));
    EXPECT_EQ(o.written, a + b + c + big);
    EXPECT_EQ(w.pending(), 4u);
    EXPECT_EQ(w.flush(true), LineWriter::Status::ok);
    EXPECT_EQ(o.written, a + b + c + big + "tail");
}

TEST(LineWriter, ShortWritesAndInterruptedCallsWithoutAnInterruptLoseNothing)
{
    FakeOutput o;
    o.script = {10, kEintr, 1, kEintr, 700, kAll};
    LineWriter w(o.io());
    const std::string text = line('x', 300) + line('y', 900);
    w.append(text);
    EXPECT_EQ(w.flush(false), LineWriter::Status::ok);
    EXPECT_EQ(o.written, text);
}

TEST(LineWriter, AnInterruptFinishesTheBegunLineAndDropsTheRest)
{
    FakeOutput o;
    // The first line goes out in part, then the writer is interrupted by
    // the signal while the reader does not read.
    o.script = {100, kEintr, kAll};
    o.interrupt_with_eintr = true;
    LineWriter w(o.io());
    const std::string first = line('f', 5000), second = line('s', 200), third = line('t', 200);
    w.append(first + second + third);
    EXPECT_EQ(w.flush(false), LineWriter::Status::dropped);
    EXPECT_EQ(o.written, first);
    EXPECT_EQ(w.dropped_lines(), 2u);
    EXPECT_TRUE(w.cut_by_interrupt());
    EXPECT_EQ(w.pending(), 0u);
}

TEST(LineWriter, AfterAnInterruptALineIsWrittenOnlyWhenTheOutputTakesItNow)
{
    FakeOutput o;
    o.interrupted = true;
    LineWriter w(o.io());
    w.append(line('a', 50));
    o.ready = true;
    EXPECT_EQ(w.flush(false), LineWriter::Status::ok);
    EXPECT_EQ(o.written, line('a', 50));

    o.ready = false;
    w.append(line('b', 50) + "unfinished");
    EXPECT_EQ(w.flush(true), LineWriter::Status::dropped);
    EXPECT_EQ(o.written, line('a', 50));
    EXPECT_EQ(w.dropped_lines(), 2u);
    EXPECT_EQ(o.calls.size(), 1u);   // the blocked output was never written to
}

TEST(LineWriter, AWriteErrorStopsEveryLaterWrite)
{
    FakeOutput o;
    o.script = {kError};
    LineWriter w(o.io());
    w.append(line('a', 10));
    EXPECT_EQ(w.flush(false), LineWriter::Status::failed);
    EXPECT_EQ(w.error(), EIO);
    w.append(line('b', 10));
    EXPECT_EQ(w.flush(true), LineWriter::Status::failed);
    EXPECT_EQ(o.calls.size(), 1u);
    EXPECT_TRUE(o.written.empty());
}

} // namespace
