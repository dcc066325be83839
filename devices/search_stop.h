// The stop of one search: any thread may set it, once; the library's search
// that was given its descriptor then leaves its wait for replies at once
// (the descriptor, an eventfd, becomes readable and stays so).
#pragma once
#include <atomic>

namespace sorvel {

class SearchStop {
public:
    SearchStop() noexcept;
    ~SearchStop();
    SearchStop(const SearchStop &) = delete;
    SearchStop &operator=(const SearchStop &) = delete;

    void set() noexcept;
    bool is_set() const noexcept { return m_set.load(std::memory_order_acquire); }
    // The descriptor a search polls; -1 when none could be made (the search
    // then ends at its next callback, which asks is_set()).
    int fd() const noexcept { return m_fd; }

private:
    std::atomic<bool> m_set{false};
    int m_fd = -1;
};

} // namespace sorvel
