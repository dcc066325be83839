// TACLRuleForm: "ACL Rule", the editor of one accessible-IP rule: address,
// netmask, and either the ports the rule applies to (port mode) or its
// enabled flag (flag mode). In view-only mode nothing can be changed. For a
// legacy device it takes only a rule the device's table can hold.
#pragma once
#include <QDialog>
#include <cstdint>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace sorvel {

class TACLRuleForm : public QDialog {
    Q_OBJECT
public:
    explicit TACLRuleForm(QWidget *parent = nullptr);

    // State, filled in before the dialog opens; address, netmask and value
    // hold the edited rule after it closes with OK.
    uint32_t address = 0xFFFFFFFFu;
    uint32_t netmask = 0xFFFFFFFFu;
    uint32_t value = 0;        // port mask (port mode) or enabled flag 1/0
    uint32_t port_count = 0;
    bool port_mode = false;
    bool view_only = false;
    bool legacy = false;       // the rule goes to a legacy device's table

    QLineEdit *m_ip;
    QLineEdit *m_mask;
    QCheckBox *m_isenabled;
    QTreeWidget *m_port_list;
    QPushButton *m_ok;
    QPushButton *BitBtn2;      // Cancel

    void FormShow();
    void m_okClick();

    // FormShow runs as the dialog is about to appear, so that it opens
    // already laid out for its mode.
    void setVisible(bool visible) override;
};

} // namespace sorvel
