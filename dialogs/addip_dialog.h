// TFAddip: asks for the address of a search by IP address.
#pragma once
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace sorvel {

class TFAddip : public QDialog {
    Q_OBJECT
public:
    explicit TFAddip(QWidget *parent = nullptr);

    QLineEdit *m_newip;
    QPushButton *m_btn_ok;
    QPushButton *m_btn_cancel;

    // OK: accepts a usable host address; anything else shows "Invalid IP
    // Address." and keeps the dialog open.
    void m_btn_okClick();
};

} // namespace sorvel
