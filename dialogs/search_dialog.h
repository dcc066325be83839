// TFSearch: lists the devices of a search as they answer, counts the
// expected time down and closes itself when the search has ended. The
// command that opens it starts the search when it is shown and stops it
// when the dialog closes before the search's end (Stop, or closing the
// window); the search then ends at the library's next callback.
#pragma once
#include <QDialog>
#include <cstdint>

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace sorvel {

class DeviceApi;
class TDsList;

// The countdown of the search dialog: it starts at retries x wait seconds
// and starts again whenever the number of found devices grows.
struct SearchCountdown {
    int32_t total_s = 0;
    uint32_t mark_tick = 0;

    void restart(int32_t retries, int32_t wait_ms, uint32_t now);
    int32_t remaining(uint32_t now) const;
};

class TFSearch : public QDialog {
    Q_OBJECT
public:
    TFSearch(TDsList &list, DeviceApi &api, QWidget *parent = nullptr);
    ~TFSearch() override;

    uint32_t m_target_ip = 0xFFFFFFFFu;   // broadcast, or the device address
    int32_t m_retries = 5;
    int32_t m_wait_ms = 1000;
    int32_t m_rows_shown = 0;   // the count it shows; after the end, the search's last
    SearchCountdown m_countdown;

    QLabel *m_msg;
    QLabel *m_enum_msg;
    QTreeWidget *m_enum_list;
    QPushButton *m_stop_enum;
    QTimer *m_enum_timer;

    void FormShow();
    void m_enum_timerTimer();
    void m_stop_enumClick();

signals:
    // The dialog is shown: start the search for m_target_ip.
    void search_wanted();
    // The dialog closes before the search has ended: stop it.
    void stop_wanted();
    // The count of found devices it shows has changed.
    void found_changed(int found);

protected:
    void showEvent(QShowEvent *event) override;
    void done(int r) override;   // FormClose; a close that is not the search's end stops it

private:
    // Shows the found count and adds the rows of the devices found since.
    void show_found(uint32_t now);

    TDsList &m_list;
    DeviceApi &m_api;
    bool m_started = false;
    bool m_finished = false;
    bool m_ended = false;
};

} // namespace sorvel
