// The device list's explanation of an empty broadcast search: shown over the
// empty list, it names the local addresses (and their interfaces) the search
// went out on, the UDP ports the replies need, that a broadcast does not
// cross routers, and offers Search IP. The first row that appears in the list
// takes it away.
#pragma once
#include <QFrame>
#include <cstdint>
#include <vector>

#include "empty_search_text.h"

class QLabel;
class QPushButton;

namespace sorvel {

class TFMain;

class EmptySearchView : public QFrame {
    Q_OBJECT
public:
    explicit EmptySearchView(TFMain &win);

    // Shows the text for the addresses (network order) over the list.
    void show_for(const std::vector<uint32_t> &addresses);

    QLabel *m_text = nullptr;
    QPushButton *m_search_ip = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Over the list's free area, below any rows it holds.
    void place();

    TFMain &m_win;
};

// The addresses with the names of the interfaces that hold them.
std::vector<SearchedAddress> searched_addresses(const std::vector<uint32_t> &addresses);
// The system's ephemeral port range, the defaults when it cannot be read.
SearchPorts search_ports();

// Creates the view over the device list (hidden).
void install_empty_search_view(TFMain &win);
// After a broadcast search: shows the view when the search found no device
// and the list holds no rows but the grey ones of silent remembered devices.
void note_empty_broadcast(TFMain &win);

} // namespace sorvel
