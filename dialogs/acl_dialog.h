// TVkACLForm: "Access Control List (ACL) / Accessible IP Setting", the
// accessible-IP list of one device. It edits a working list (AclList,
// logic/acl_list.h) loaded from the device record it was given and writes it
// back into that record only when OK is pressed: a framed device's 16 slots
// and switch, or a legacy device's whole table (up to 40 rules, no switch).
// Rules are edited in TACLRuleForm, opened without blocking the window.
#pragma once
#include <QDialog>
#include <functional>
#include <memory>

#include "acl_list.h"

class QAction;
class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace sorvel {

class DeviceApi;
class TACLRuleForm;
struct _DSONEINFO;

class TVkACLForm : public QDialog {
    Q_OBJECT
public:
    // record: the working device record the list is read from and written to.
    TVkACLForm(_DSONEINFO &record, DeviceApi &api, QWidget *parent = nullptr);
    ~TVkACLForm() override;

    const AclList &list() const { return *m_list; }
    bool port_mode() const { return m_list->port_mode(); }
    bool legacy() const { return m_list->legacy(); }
    uint16_t all_ports_mask() const { return m_list->all_ports_mask(); }

    QLabel *m_model_str;
    QLabel *m_ip_str;
    QTreeWidget *m_rule_list;
    QPushButton *m_add_btn;
    QPushButton *m_del_btn;
    QPushButton *m_edit_btn;
    QPushButton *m_view_btn;
    QPushButton *m_add_local;
    QPushButton *m_del_all;
    QCheckBox *m_isfilter;
    QPushButton *m_ok;
    QPushButton *BitBtn2;      // Cancel
    QAction *m_modify_action;
    QAction *m_view_action;

    void FormShow();
    void Refresh();
    void m_add_btnClick();
    void m_add_localClick();
    void m_edit_btnClick();
    void m_view_btnClick();
    void m_del_btnClick();
    void m_del_allClick();
    void m_modify_actionUpdate();
    void m_view_actionUpdate();
    void m_okClick();

    // The rule editor while one is open, else nullptr.
    TACLRuleForm *rule_form() const { return m_rule_form; }

    // FormShow runs as the dialog is about to appear, so that it opens
    // already laid out for its mode.
    void setVisible(bool visible) override;

private:
    void FormCreate();
    int selected_rule() const;
    // Opens the rule editor on a rule; `then` runs when it closes with OK.
    void open_rule(const _DSACLITEM &rule, bool view_only,
                   std::function<void(const _DSACLITEM &)> then);

    _DSONEINFO &m_record;
    DeviceApi &m_api;
    std::unique_ptr<AclList> m_list;
    TACLRuleForm *m_rule_form = nullptr;
    bool m_shown = false;
};

} // namespace sorvel
