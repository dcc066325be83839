// The HTTP server of the metrics page: GET /metrics answers with the page a
// callback writes, on the library's own threads, so that the UDP receiving
// loop never waits for a scraper.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace sorvel {

class MetricsServer {
public:
    using PageWriter = std::function<std::string()>;

    explicit MetricsServer(PageWriter page);
    ~MetricsServer();
    MetricsServer(const MetricsServer &) = delete;
    MetricsServer &operator=(const MetricsServer &) = delete;

    // Binds address:port (port 0: one the system picks) and starts serving.
    // False with a reason when the address cannot be bound.
    bool start(const std::string &address, int port, std::string &error);
    int port() const { return port_; }
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
    std::atomic<bool> listen_returned_{false};   // the serving loop has ended
    int port_ = 0;
};

} // namespace sorvel
