// Tm_assign_ip: "Assign IP address". Lists the selected devices with their
// address, netmask and gateway in an editable grid, fills consecutive
// addresses on request and checks the entries on OK. It changes nothing on
// the devices; the Assign IP command reads the grid afterwards.
//
// One grid row per selected device, showing the device's first interface
// (mac1, ip1): that is the address the command changes, so every row stays
// the row of the device it configures, also for devices with a second
// interface.
#pragma once
#include <QDialog>
#include <vector>

#include "assign_ip_logic.h"

class QPushButton;
class QRadioButton;
class QTableWidget;

namespace sorvel {

class DeviceApi;
class TDsList;

// Grid columns.
enum AssignColumn {
    kAsNo = 0, kAsModel, kAsMac, kAsIp, kAsNetmask, kAsGateway, kAsId, kAsColumns
};

class Tm_assign_ip : public QDialog {
    Q_OBJECT
public:
    // positions: the selected rows of the shown list, in the list's order.
    // check: the assign-IP command's m_assign_check, which the OK check writes.
    // api names the models.
    Tm_assign_ip(TDsList &list, DeviceApi &api, std::vector<int> positions, int &check,
                 QWidget *parent = nullptr);

    QRadioButton *m_static_ip;
    QRadioButton *m_dynamic_ip;
    QTableWidget *m_ip_mac;
    QPushButton *m_assign_go;
    QPushButton *m_okbtn;
    QPushButton *BitBtn2;   // Cancel

    // Cell text of column c in device row r (r from 1).
    QString cell(int c, int r) const;
    void set_cell(int c, int r, const QString &text);
    int device_rows() const { return static_cast<int>(m_positions.size()); }
    bool static_selected() const;

    void FormShow();
    void m_static_ipClick();
    void m_dynamic_ipClick();
    void m_assign_goClick();
    // Checks the rows; a refused row stays on screen, selected, and the
    // dialog stays open.
    void m_okbtnClick();

    // The rows as typed, with each device's current values and model.
    std::vector<AssignRow> grid_rows() const;
    // The addresses of the listed devices that are not in the grid.
    std::vector<uint32_t> held_addresses() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void set_editing_enabled(bool on);

    TDsList &m_list;
    DeviceApi &m_api;
    std::vector<int> m_positions;
    int &m_check;
};

} // namespace sorvel
