/*
 * Lays a frame over the device list's viewport that explains why a broadcast search found nothing.
 * note_empty_broadcast decides after a search whether to show it; show_for then composes the text
 * from the local addresses, their interfaces and the port range, and places the frame below any
 * rows. A viewport resize places it again, and an inserted row hides it. The rows of a search must
 * therefore be in the list before note_empty_broadcast is called.
 */
#include "empty_search_view.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QEvent>
#include <QFile>
#include <algorithm>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "device_api.h"
#include "ds_text.h"
#include "dslist.h"
#include "list_view.h"
#include "main_window.h"
#include "remembered_devices.h"

namespace sorvel {

// The viewport is the parent, so the frame covers the rows' area but not the header, uses viewport
// coordinates and is deleted with the list.
EmptySearchView::EmptySearchView(TFMain &win)
    : QFrame(win.m_ListView_search->viewport()), m_win(win)
{
    setObjectName(QStringLiteral("m_empty_search"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("m_empty_search_text"));
    m_text->setAccessibleName(tr("Why no device was found"));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setTextFormat(Qt::PlainText);
    layout->addWidget(m_text);
    m_search_ip = new QPushButton(tr("Search IP..."), this);
    m_search_ip->setObjectName(QStringLiteral("m_empty_search_ip"));
    layout->addWidget(m_search_ip, 0, Qt::AlignLeft);
    layout->addStretch(1);
    // Triggers the window's own action, so the button does the same as that action and does
    // nothing while it is disabled.
    connect(m_search_ip, &QPushButton::clicked, &win, [&win] { win.m_byip_action->trigger(); });

    QWidget *viewport = win.m_ListView_search->viewport();
    viewport->installEventFilter(this);
    setGeometry(viewport->rect());
    // The first row that appears takes the explanation away.
    connect(win.m_ListView_search->model(), &QAbstractItemModel::rowsInserted, this,
            &QWidget::hide);
    hide();
}

void EmptySearchView::show_for(const std::vector<uint32_t> &addresses)
{
    const std::vector<SearchedAddress> searched = searched_addresses(addresses);
    m_text->setText(QString::fromStdString(empty_search_text(searched, search_ports())));
    // Without a local address the search had nothing to go out on, and the button is left out.
    m_search_ip->setVisible(!searched.empty());
    // Rows may have come or gone since the last placement, so the area is worked out anew before
    // showing.
    place();
    show();
    raise();
}

void EmptySearchView::place()
{
    // Below the rows the list holds (the grey rows of silent devices).
    QTreeWidget *list = m_win.m_ListView_search;
    QRect area = list->viewport()->rect();
    const int n = list->topLevelItemCount();
    // With the last row's bottom at 59 in a viewport reaching down to 299, the frame starts at 60.
    // When the rows fill the viewport or run past it, the limit to area.bottom() keeps a strip one
    // pixel high instead of an inverted rectangle.
    if (n > 0)
        area.setTop(std::min(area.bottom(), list->visualItemRect(list->topLevelItem(n - 1)).bottom() + 1));
    setGeometry(area);
}

bool EmptySearchView::eventFilter(QObject *watched, QEvent *event)
{
    // parent() is the viewport the filter was installed on. The event is still passed on, so the
    // list handles its own resize as usual.
    if (event->type() == QEvent::Resize && watched == parent())
        place();
    return QFrame::eventFilter(watched, event);
}

// Returns one entry per address, in the given order. An address that no interface holds stays in
// the result without an interface name.
std::vector<SearchedAddress> searched_addresses(const std::vector<uint32_t> &addresses)
{
    std::vector<SearchedAddress> out;
    ifaddrs *list = nullptr;
    // On failure the list is null: the inner loop matches nothing, the addresses are still
    // returned, and there is nothing to free.
    if (getifaddrs(&list) != 0)
        list = nullptr;
    for (uint32_t a : addresses) {
        SearchedAddress s;
        s.address = ip_text(a, false);
        for (ifaddrs *ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
            // getifaddrs can report an interface without an address, so the pointer is tested
            // before the family. Both sides of the comparison are in network byte order, so no
            // conversion is needed.
            if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET &&
                reinterpret_cast<const sockaddr_in *>(ifa->ifa_addr)->sin_addr.s_addr == a) {
                s.interface = ifa->ifa_name;
                break;
            }
        }
        out.push_back(s);
    }
    if (list != nullptr)
        freeifaddrs(list);
    return out;
}

SearchPorts search_ports()
{
    SearchPorts ports;
    QFile f(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    // If the file cannot be opened, the ports keep the values SearchPorts starts with.
    if (f.open(QIODevice::ReadOnly))
        parse_port_range(f.read(64).toStdString(), ports);
    return ports;
}

void install_empty_search_view(TFMain &win)
{
    // Not a leak: the constructor hands the view to the viewport as its parent, and
    // note_empty_broadcast finds it there by type.
    new EmptySearchView(win);
}

void note_empty_broadcast(TFMain &win)
{
    auto *view = win.m_ListView_search->viewport()->findChild<EmptySearchView *>();
    if (view == nullptr)
        return;
    // The grey rows of remembered devices that did not answer are no answer
    // either: the explanation shows below them.
    if (win.devices().ds_found_count() == 0 &&
        win.m_ListView_search->topLevelItemCount() == silent_row_count(win))
        view->show_for(win.api().local_addresses());
    else
        view->hide();
}

} // namespace sorvel
