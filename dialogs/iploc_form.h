// Tm_iploc_form: the settings of the IP Address Report listener (its UDP
// port).
#pragma once
#include <QDialog>
#include <cstdint>
#include <functional>

class QLineEdit;
class QPushButton;

namespace sorvel {

class Tm_iploc_form : public QDialog {
    Q_OBJECT
public:
    explicit Tm_iploc_form(QWidget *parent = nullptr);

    QLineEdit *m_iploc_port;
    QPushButton *m_okbtn;
    QPushButton *BitBtn2;   // Cancel

    // The dialog's port: shown when the dialog opens, the accepted value after OK.
    uint16_t port = 0;
    // Called by OK with the accepted port before the dialog closes.
    std::function<void(uint16_t)> on_accept;

    // Puts the port into the edit.
    void FormShow();
    // A text that is not a number from 1 to 65535 is refused with a message
    // naming the range; the dialog stays open.
    void m_okbtnClick();

protected:
    void showEvent(QShowEvent *event) override;
};

} // namespace sorvel
