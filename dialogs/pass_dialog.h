// Tm_pass_form: asks for the password that unlocks protected devices. The
// field takes at most 16 bytes of UTF-8 (16 ASCII characters, fewer others),
// shows each character as "*" and is empty every time the dialog is shown.
#pragma once
#include <QDialog>

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace sorvel {

class Tm_pass_form : public QDialog {
    Q_OBJECT
public:
    explicit Tm_pass_form(QWidget *parent = nullptr);

    QGroupBox *m_grp;
    QLineEdit *m_pass;
    QPushButton *BitBtn1;   // OK
    QPushButton *BitBtn2;   // Cancel

    void FormShow();

protected:
    void showEvent(QShowEvent *event) override;
};

} // namespace sorvel
