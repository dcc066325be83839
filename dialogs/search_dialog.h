// TFSearch: starts a search through the device list, lists the devices as
// they answer, counts the expected time down and closes itself when the
// search has ended. Stop (or closing the window) ends the search at the
// library's next callback and closes the dialog at once.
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
    int32_t m_rows_shown = 0;
    SearchCountdown m_countdown;

    QLabel *m_msg;
    QLabel *m_enum_msg;
    QTreeWidget *m_enum_list;
    QPushButton *m_stop_enum;
    QTimer *m_enum_timer;

    void FormShow();
    void m_enum_timerTimer();
    void m_stop_enumClick();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int r) override;   // FormClose; a close that is not the search's end stops it

private:
    TDsList &m_list;
    DeviceApi &m_api;
    bool m_started = false;
    bool m_finished = false;
    bool m_ended = false;
};

} // namespace sorvel
