// A two-namespace lab for tests that change or use the host's tables: a
// "host" namespace and a "device" namespace joined by a veth pair. Names carry
// the test process id so that sweep_netns.sh can remove what a killed test
// left behind. Only documentation-range addresses are used.
#pragma once
#include <string>

namespace lab {

// Runs a shell command; true when it exits with 0.
bool run(const std::string &cmd);
// Runs a shell command and returns its standard output.
std::string capture(const std::string &cmd);

// Why a lab cannot run here (not root, no `ip netns`), or empty.
std::string unavailable_reason();

class NetnsLab {
public:
    NetnsLab();
    ~NetnsLab();  // leaves the host namespace and deletes both namespaces
    NetnsLab(const NetnsLab &) = delete;
    NetnsLab &operator=(const NetnsLab &) = delete;

    // Creates both namespaces; false (with error()) when that fails.
    bool create();
    const std::string &error() const { return error_; }

    // Moves the calling thread into a namespace, and back to where it was.
    bool enter(const std::string &ns);
    bool leave();

    // Runs `ip -n NS ARGS`; ip_out returns its output with trailing spaces
    // removed from every line.
    bool ip(const std::string &ns, const std::string &args) const;
    std::string ip_out(const std::string &ns, const std::string &args) const;

    // Opens a socket in namespace ns without moving the calling thread.
    int socket_in(const std::string &ns, int type);

    const std::string host;
    const std::string dev;

private:
    std::string error_;
    int home_fd_ = -1;
    bool created_ = false;
};

} // namespace lab
