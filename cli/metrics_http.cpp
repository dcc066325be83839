#include "metrics_http.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <httplib.h>
#include <sys/socket.h>

#include "metrics_page.h"

namespace sorvel {

namespace {

constexpr size_t kServerThreads = 4;
constexpr time_t kTimeoutSeconds = 5;   // a scraper that stalls longer is dropped

} // namespace

struct MetricsServer::Impl {
    httplib::Server server;
};

MetricsServer::MetricsServer(PageWriter page) : impl_(std::make_unique<Impl>())
{
    httplib::Server &s = impl_->server;
    s.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    s.set_read_timeout(kTimeoutSeconds);
    s.set_write_timeout(kTimeoutSeconds);
    s.set_payload_max_length(4096);   // requests carry no body
    // The library's default sets SO_REUSEPORT, which lets a second listener
    // of the same user bind the port of a running one and take half of its
    // scrapes. SO_REUSEADDR alone still allows a restart over connections in
    // TIME_WAIT, but a port in use is refused.
    s.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    s.Get("/metrics", [page = std::move(page)](const httplib::Request &, httplib::Response &res) {
        res.set_content(page(), kMetricsContentType);
    });
    s.Get("/", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("IP Address Report metrics: /metrics\n", "text/plain; charset=utf-8");
    });
}

MetricsServer::~MetricsServer()
{
    stop();
}

bool MetricsServer::start(const std::string &address, int port, std::string &error)
{
    httplib::Server &s = impl_->server;
    errno = 0;
    if (port == 0) {
        port_ = s.bind_to_any_port(address);
        if (port_ <= 0) {
            error = std::strerror(errno != 0 ? errno : EADDRNOTAVAIL);
            return false;
        }
    } else {
        if (!s.bind_to_port(address, port)) {
            error = std::strerror(errno != 0 ? errno : EADDRINUSE);
            return false;
        }
        port_ = port;
    }
    thread_ = std::thread([&s, this] {
        s.listen_after_bind();
        listen_returned_.store(true);
    });
    // The server's stop() only reaches a loop that is running: a stop that
    // came before the thread got there would leave the thread serving and
    // the join waiting for ever. So the server counts as started once its
    // loop runs (or has already given up).
    while (!s.is_running() && !listen_returned_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void MetricsServer::stop()
{
    if (thread_.joinable()) {
        impl_->server.stop();
        thread_.join();
    }
}

} // namespace sorvel
