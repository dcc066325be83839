// sorvel report listen PORT: print IP Address Reports as they arrive and, on
// request, keep them as metrics served over HTTP or written to a text file.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <thread>

#include "commands.h"
#include "device_api.h"
#include "ds_text.h"
#include "legacy_mac.h"
#include "metrics_http.h"
#include "metrics_page.h"
#include "output.h"
#include "report_metrics.h"
#include "session.h"
#include "textfile_writer.h"
#include "value_text.h"

namespace sorvel {

namespace {

constexpr int kDefaultMetricsPort = 9731;
constexpr size_t kDefaultMaxDevices = 4096;

struct ReportOptions {
    int port = 63100;
    std::string address = "0.0.0.0";
    int count = 0;   // 0: until interrupted
    std::string metrics;   // ADDR:PORT, or empty
    std::string textfile;
    double interval = 15;
    double stale = 0;
    size_t max_devices = kDefaultMaxDevices;
    bool quiet = false;
};

// A legacy device has no model id: the report carries its current challenge
// there. It is known by its MAC, which its model code and serial number make
// (vendor prefix, product line, serial; or the early units' form).
bool is_legacy_report(const _IPREPORT &rep)
{
    const uint16_t serials[2] = {static_cast<uint16_t>(rep.mac[4] << 8 | rep.mac[5]),
                                 static_cast<uint16_t>((rep.mac[4] & 0x7F) << 8 | rep.mac[5])};
    for (uint16_t serial : serials) {
        uint8_t derived[6] = {};   // stays all zero for a model code that is not legacy
        vuve::legacy_mac_from_model(rep.model, serial, derived);
        const bool known = std::any_of(derived, derived + 6, [](uint8_t b) { return b != 0; });
        if (known && std::equal(derived, derived + 6, rep.mac))
            return true;
    }
    return false;
}

// The model as a line and the metrics name it, spelt as every command
// shows a model: the model table's name (the table's rows for legacy codes
// match any id), else the model id and sub id, or for a legacy device
// "legacy" and its model code.
std::string report_model_text(const _IPREPORT &rep, bool legacy)
{
    return model_shown(rep.id, rep.model, legacy);
}

// Every text of a report is made safe here: it came from anyone on the LAN.
nlohmann::json report_json(const _IPREPORT &rep, const std::string &time)
{
    const bool legacy = is_legacy_report(rep);
    return {{"type", "report"},
            {"time", time},
            {"model", text_or_null(known_model_name(vuve_api(), rep.id, rep.model))},
            {"model_id", legacy ? nlohmann::json() : nlohmann::json(model_id_text(rep.id))},
            {"sub_id", sub_id_text(rep.model)},
            {"generation", legacy ? "legacy" : "framed"},
            {"mac", mac_text(rep.mac)},
            {"lan_ip", text_or_null(ip_text(rep.lan_ip, true))},
            {"wan_ip", text_or_null(ip_text(rep.wan_ip, true))},
            {"name", text_or_null(safe_text(rep.name, sizeof rep.name))},
            {"signal", rep.signal},
            {"rssi", rep.rssi}};
}

std::string report_line(const _IPREPORT &rep, const nlohmann::json &j)
{
    auto text = [&](const char *key) {
        const nlohmann::json &v = j[key];
        return v.is_string() ? v.get<std::string>() : std::string("---");
    };
    const std::string model = j["model"].is_string() ? j["model"].get<std::string>()
                                                     : report_model_text(rep, j["generation"] == "legacy");
    char line[512];
    std::snprintf(line, sizeof line, "%s  %-24s %s  LAN %-15s WAN %-15s %-20s signal %u rssi %u\n",
                  text("time").c_str(), model.c_str(), text("mac").c_str(), text("lan_ip").c_str(),
                  text("wan_ip").c_str(), text("name").c_str(), j["signal"].get<unsigned>(),
                  j["rssi"].get<unsigned>());
    return line;
}

// The report as the metrics keep it: the device's own bytes, unescaped.
DeviceReport metrics_report(const _IPREPORT &rep)
{
    DeviceReport d;
    std::copy(rep.mac, rep.mac + 6, d.mac.begin());
    d.name.assign(rep.name, strnlen(rep.name, sizeof rep.name));
    d.model = report_model_text(rep, is_legacy_report(rep));
    d.lan_ip = ip_text(rep.lan_ip, true);
    d.wan_ip = ip_text(rep.wan_ip, true);
    d.signal = rep.signal;
    d.rssi = rep.rssi;
    return d;
}

double unix_now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Endpoint {
    std::string address;
    int port = 0;
};

// "ADDR:PORT", ":PORT" or "PORT"; the address defaults to 127.0.0.1.
std::optional<Endpoint> parse_endpoint(const std::string &text)
{
    Endpoint e{"127.0.0.1", kDefaultMetricsPort};
    const size_t colon = text.rfind(':');
    std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    if (colon != std::string::npos && colon > 0)
        e.address = text.substr(0, colon);
    if (!parse_ipv4(e.address))
        return std::nullopt;
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    e.port = std::stoi(port);
    if (e.port > 65535)
        return std::nullopt;
    return e;
}

// Writes the page to the text file now and then every interval, on a thread
// of its own, until stopped; the last write happens on stop.
class TextfileWriter {
public:
    TextfileWriter(ReportMetrics &metrics, std::string path, double interval)
        : metrics_(metrics), path_(std::move(path)), interval_(interval)
    {
    }
    ~TextfileWriter() { stop(); }

    bool write_now()
    {
        std::string error;
        const std::string page = metrics_page(metrics_.snapshot(unix_now()));
        if (replace_file(path_, page, error)) {
            failing_ = false;
            return true;
        }
        if (!failing_)   // once per run of failures, not at every interval
            std::fprintf(stderr, "sorvel: %s\n", error.c_str());
        failing_ = true;
        return false;
    }

    void start()
    {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(lock_);
            while (!stopping_) {
                if (wake_.wait_for(lock, std::chrono::duration<double>(interval_), [this] { return stopping_; }))
                    break;
                lock.unlock();
                write_now();
                lock.lock();
            }
        });
    }

    void stop()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
        write_now();
    }

private:
    ReportMetrics &metrics_;
    const std::string path_;
    const double interval_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool failing_ = false;
};

int run_listen(const ReportOptions &o, bool json)
{
    auto local = parse_ipv4(o.address);
    if (!local)
        return fail(err::bad_address, "'" + o.address + "' is not an IPv4 address");
    std::optional<Endpoint> http;
    if (!o.metrics.empty()) {
        http = parse_endpoint(o.metrics);
        if (!http)
            return usage_error("--metrics wants ADDR:PORT, :PORT or PORT with an IPv4 address, not '" +
                               o.metrics + "'");
    }
    const bool keeps_metrics = http || !o.textfile.empty();
    int32_t sock = -1;
    int32_t r = vuve_report_open(&sock, *local, o.port);
    if (r != VUVE_OK) {
        PortProblem p = udp_port_problem(*local, o.port);
        if (p.error.empty())
            p = {err::network, "cannot listen on UDP port " + std::to_string(o.port)};
        return fail(p.error, p.message, r);
    }

    ReportMetrics metrics({o.max_devices, o.stale}, unix_now());
    MetricsServer server([&metrics] { return metrics_page(metrics.snapshot(unix_now())); });
    if (http) {
        std::string error;
        if (!server.start(http->address, http->port, error)) {
            vuve_report_close(sock);
            return fail(err::port_busy,
                        "cannot serve metrics on " + http->address + ":" + std::to_string(http->port) + ": " +
                            error);
        }
        std::fprintf(stderr, "Serving metrics at http://%s:%d/metrics\n", http->address.c_str(), server.port());
    }
    std::optional<TextfileWriter> textfile;
    if (!o.textfile.empty()) {
        textfile.emplace(metrics, o.textfile, o.interval);
        if (!textfile->write_now()) {
            vuve_report_close(sock);
            return fail(err::file, "cannot write the metrics file " + o.textfile);
        }
        textfile->start();
    }
    if (!json)
        std::fprintf(stderr, "Listening for IP Address Reports on UDP port %d (Ctrl+C ends)\n", o.port);
    std::fflush(stderr);

    int seen = 0;
    bool written = true;
    while (written && !interrupted() && (o.count == 0 || seen < o.count)) {
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        _IPREPORT rep;
        if (vuve_report_poll(sock, &rep) != VUVE_OK) {
            // Readable, yet no report: a datagram without the signature, an
            // empty or an over-long one, each taken off the socket.
            if (keeps_metrics)
                metrics.record_malformed();
            continue;
        }
        ++seen;
        if (keeps_metrics)
            metrics.record_report(metrics_report(rep), unix_now());
        if (o.quiet)
            continue;
        const nlohmann::json j = report_json(rep, iso_time_now());
        if (json) {
            print_event(j);
        } else {
            print_text(report_line(rep, j));
        }
        written = flush_output();
    }
    vuve_report_close(sock);
    server.stop();
    if (textfile)
        textfile->stop();
    if (!written)
        return kExitDevice;
    // Ending on an interrupt is this command's ordinary end.
    print_result(json, {{"ok", true}, {"reports", seen}}, "");
    return kExitOk;
}

} // namespace

Command add_report_command(CLI::App &app, const GlobalOptions &global)
{
    auto o = std::make_shared<ReportOptions>();
    CLI::App *report = app.add_subcommand("report", "IP Address Reports that devices send on their own");
    report->require_subcommand(1);
    report->fallthrough();
    CLI::App *c = report->add_subcommand("listen", "Print reports as they arrive");
    c->add_option("port", o->port, "UDP port to listen on")->check(CLI::Range(1, 65535));
    c->add_option("--address", o->address, "Local address to bind (default: all)");
    c->add_option("--count", o->count, "Stop after this many reports (0: until interrupted)")
        ->check(CLI::Range(0, 1000000));
    CLI::Option *metrics =
        c->add_option("--metrics", o->metrics,
                      "Serve the reports as Prometheus metrics at http://ADDR:PORT/metrics (default "
                      "127.0.0.1:" + std::to_string(kDefaultMetricsPort) + "; port 0: any free port)")
            ->expected(0, 1);
    CLI::Option *textfile =
        c->add_option("--textfile", o->textfile, "Write the metrics page to this file (replaced whole)");
    c->add_option("--interval", o->interval, "Seconds between text file writes (default 15)")
        ->check(CLI::Range(0.1, 86400.0))
        ->needs(textfile);
    c->add_option("--stale", o->stale, "Drop a device from the metrics after this many seconds without a "
                                       "report (default 0: never)")
        ->check(CLI::Range(0.0, 31536000.0));
    c->add_option("--max-devices", o->max_devices, "Keep at most this many devices in the metrics; "
                                                   "a new one drops the longest silent (default 4096)")
        ->check(CLI::Range(1, 1000000));
    c->add_flag("--quiet", o->quiet, "Print no report lines (with --metrics or --textfile)");
    return {c, [o, metrics, &global] {
                // --metrics without a value serves at the default address and port.
                if (metrics->count() > 0 && o->metrics.empty())
                    o->metrics = "127.0.0.1:" + std::to_string(kDefaultMetricsPort);
                if (o->metrics.empty() && o->textfile.empty() &&
                    (o->quiet || o->stale > 0 || o->max_devices != kDefaultMaxDevices))
                    return usage_error("--quiet, --stale and --max-devices go with --metrics or --textfile");
                return run_listen(*o, global.json);
            }};
}

} // namespace sorvel
