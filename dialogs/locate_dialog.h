// TFLocate: "Locate Sorvel", shown while a device gives its locate signal;
// shows the device's identity until the user presses Stop.
#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

namespace sorvel {

class DeviceApi;
struct _DSONEINFO;

class TFLocate : public QDialog {
    Q_OBJECT
public:
    // The record is only read, when the dialog is shown.
    TFLocate(const _DSONEINFO &device, DeviceApi &api, QWidget *parent = nullptr);

    QLabel *m_model;
    QLabel *m_ip;
    QLabel *m_mac;
    QLabel *m_sno;
    QPushButton *BitBtn1;   // "&Stop"

    void FormShow();

protected:
    void showEvent(QShowEvent *event) override;

private:
    const _DSONEINFO &m_device;
    DeviceApi &m_api;
};

} // namespace sorvel
