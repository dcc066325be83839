// A few threads that take in the data of bulk transfers for the TCP
// devices, so that a fleet writing firmware to many simulated devices at
// once is not bound by the simulator's one loop thread.
//
// The loop thread hands a transfer over (its non-blocking socket and its
// BulkSession) once the start reply is out; a receiving thread reads the
// stream in large blocks and feeds the session until the data is complete,
// the session's pause is due or the peer has closed, and then hands the
// transfer back: the ended transfer waits in a list that ready_fd() signals
// and take_ended() empties, on the loop thread. Everything else (the
// processing time, the final reply, the record, the restart after a write)
// stays on the loop thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "bulk_receiver.h"

namespace devsim {

class ReceivePool {
public:
    enum class End {
        complete,   // every announced byte arrived
        paused,     // the session's pause is due: the loop thread takes it
        closed,     // end of stream or a receive error before the data was complete
    };
    struct Ended {
        uint64_t id = 0;
        End how = End::closed;
    };

    // threads: at least one. Throws std::system_error when a thread's
    // descriptors cannot be set up.
    explicit ReceivePool(size_t threads);
    // Stops and joins the threads; transfers still in the pool are dropped
    // (their sockets stay open: they belong to the caller).
    ~ReceivePool();
    ReceivePool(const ReceivePool &) = delete;
    ReceivePool &operator=(const ReceivePool &) = delete;

    // Reads the data of the transfer `id` from fd (non-blocking) into
    // session, on the thread with the fewest transfers. Until the transfer
    // is taken back by take_ended() or cancel(), the caller touches neither
    // the session nor the socket. id is not 0. False when the session takes
    // no data now (complete, or its pause is due) or the socket cannot be
    // watched: the transfer stays with the caller.
    bool receive(uint64_t id, int fd, BulkSession &session);
    // Takes the transfer back wherever it is: after the call no thread of the
    // pool touches its socket or session, and take_ended() does not return it.
    void cancel(uint64_t id);

    // Readable while ended transfers wait (an eventfd; take_ended() reads it).
    int ready_fd() const { return ready_fd_; }
    std::vector<Ended> take_ended();

    size_t threads() const { return workers_.size(); }

private:
    struct Worker;
    void run(Worker &w);
    // Reads what has arrived for one transfer (under the worker's lock); a
    // transfer that has ended leaves the worker for the ended list.
    void take_in(Worker &w, uint64_t id);
    void push_ended(Ended e);

    std::vector<std::unique_ptr<Worker>> workers_;
    int ready_fd_ = -1;
    std::mutex ended_lock_;
    std::vector<Ended> ended_;
};

} // namespace devsim
