/*
 * Shows a device's accessible-IP rules in a dialog and edits them in a working list of its own.
 * Construction builds the widgets and an empty list fitted to the model, and the first show fills
 * it from the record. The buttons change the working list, and Refresh then redraws the rows from
 * it. The record is written in one place, the OK handler, under the record's lock, so Cancel
 * leaves it as it was. Adding, modifying and viewing share one rule editor, which does not block:
 * its result comes back through a callback.
 */
#include "acl_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "acl_rule_dialog.h"
#include "device_api.h"
#include "ds_strings.h"
#include "ds_text.h"
#include "ds_types.h"
#include "list_view.h"
#include "message_box.h"
#include "vuve_defs.h"

namespace sorvel {

namespace {

QPushButton *button(const char *name, const QString &caption, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would press the one
    // with the focus; with this off, Enter goes to the default button, OK.
    b->setAutoDefault(false);
    return b;
}

// A button that runs an action and follows its enabled state, as the
// action-bound buttons of the dialog do.
void bind(QPushButton *b, QAction *a)
{
    // The action's text replaces the caption the button was made with, which is why m_edit_btn can
    // start with an empty one. It is copied once; later changes carry over the enabled state
    // alone.
    b->setText(a->text());
    b->setEnabled(a->isEnabled());
    QObject::connect(b, &QPushButton::clicked, a, &QAction::trigger);
    // The button is the connection's context, so the lambda is disconnected when the button goes
    // and cannot touch a deleted one.
    QObject::connect(a, &QAction::changed, b, [b, a] { b->setEnabled(a->isEnabled()); });
}

} // namespace

// The record is held by reference and written on OK, so it must outlive the dialog.
TVkACLForm::TVkACLForm(_DSONEINFO &record, DeviceApi &api, QWidget *parent)
    : QDialog(parent), m_model_str(new QLabel(this)), m_ip_str(new QLabel(this)),
      m_rule_list(new QTreeWidget(this)),
      m_add_btn(button("m_add_btn", tr("Add Rule"), this)),
      m_del_btn(button("m_del_btn", tr("Remove Rule"), this)),
      m_edit_btn(button("m_edit_btn", QString(), this)),
      m_view_btn(button("m_view_btn", tr("&View Rule"), this)),
      m_add_local(button("m_add_local", tr("Add This Host"), this)),
      m_del_all(button("m_del_all", tr("Remove All"), this)),
      m_isfilter(new QCheckBox(tr("Enable the accessible IP list"), this)),
      m_ok(new QPushButton(tr("OK"), this)),
      BitBtn2(new QPushButton(tr("Cancel"), this)),
      m_modify_action(new QAction(tr("&Modify Rule"), this)),
      m_view_action(new QAction(tr("&View Enabled"), this)), m_record(record),
      m_api(api)
{
    setObjectName(QStringLiteral("VkACLForm"));
    setWindowTitle(tr("Access Control List (ACL) / Accessible IP Setting"));
    setAccessibleDescription(tr("Edits the list of IP addresses that may reach the device"));
    m_rule_list->setAccessibleName(tr("Rules"));
    m_rule_list->setAccessibleDescription(
        tr("The rules of the accessible IP list, each enabled or not"));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_model_str->setObjectName(QStringLiteral("m_model_str"));
    m_ip_str->setObjectName(QStringLiteral("m_ip_str"));
    m_rule_list->setObjectName(QStringLiteral("m_rule_list"));
    m_rule_list->setRootIsDecorated(false);
    m_rule_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_rule_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_isfilter->setObjectName(QStringLiteral("m_isfilter"));
    m_ok->setObjectName(QStringLiteral("m_ok"));
    m_ok->setDefault(true);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setAutoDefault(false);
    m_modify_action->setObjectName(QStringLiteral("m_modify_action"));
    m_view_action->setObjectName(QStringLiteral("m_view_action"));
    bind(m_edit_btn, m_modify_action);
    bind(m_view_btn, m_view_action);

    connect(m_add_btn, &QPushButton::clicked, this, &TVkACLForm::m_add_btnClick);
    connect(m_del_btn, &QPushButton::clicked, this, &TVkACLForm::m_del_btnClick);
    connect(m_add_local, &QPushButton::clicked, this, &TVkACLForm::m_add_localClick);
    connect(m_del_all, &QPushButton::clicked, this, &TVkACLForm::m_del_allClick);
    // The Modify and View handlers hang on the actions, not on the buttons, so that a button press
    // and a double click take the same path and obey the same enabled state.
    connect(m_modify_action, &QAction::triggered, this, &TVkACLForm::m_edit_btnClick);
    connect(m_view_action, &QAction::triggered, this, &TVkACLForm::m_view_btnClick);
    connect(m_ok, &QPushButton::clicked, this, &TVkACLForm::m_okClick);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    // A double click on a rule opens it in the rule editor (to change it,
    // or to look at it where it cannot be changed).
    connect(m_rule_list, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (m_modify_action->isEnabled())
            m_modify_action->trigger();
        else if (m_view_action->isEnabled())
            m_view_action->trigger();
    });
    // The update handlers run whenever the selection changes.
    connect(m_rule_list, &QTreeWidget::itemSelectionChanged, this, [this] {
        m_modify_actionUpdate();
        m_view_actionUpdate();
    });

    auto *info = new QGridLayout;
    info->addWidget(new QLabel(tr("Model"), this), 0, 0);
    info->addWidget(m_model_str, 0, 1);
    info->addWidget(new QLabel(tr("IP Address:"), this), 1, 0);
    info->addWidget(m_ip_str, 1, 1);
    info->setColumnStretch(1, 1);
    auto *side = new QVBoxLayout;
    for (QPushButton *b : {m_add_btn, m_del_btn, m_edit_btn, m_view_btn, m_add_local, m_del_all})
        side->addWidget(b);
    side->addStretch(1);
    auto *middle = new QHBoxLayout;
    middle->addWidget(m_rule_list, 1);
    middle->addLayout(side);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_isfilter);
    bottom->addStretch(1);
    bottom->addWidget(m_ok);
    bottom->addWidget(BitBtn2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(info);
    layout->addLayout(middle);
    layout->addLayout(bottom);
    resize(470, 360);

    // Has to come after resize(), because for a legacy device it widens the size set there, and
    // before the first show, because FormShow and Refresh use the m_list it creates.
    FormCreate();
    // No selection signal has come yet, so the actions are set by hand; with no row selected both
    // start disabled.
    m_modify_actionUpdate();
    m_view_actionUpdate();
}

TVkACLForm::~TVkACLForm() = default;

void TVkACLForm::FormCreate()
{
    const _DSDEVICE info = ds_info(m_record);
    // Port mode decides how a rule's value is shown and edited: as a port mask on device servers,
    // as flags elsewhere.
    const bool port_mode =
        (m_api.model_features(info.id, info.model) & VUVE_FEATURE_DEVICE_SERVER) != 0;
    const AclTable table = (info.flags & VUVE_DEV_LEGACY) != 0 ? AclTable::legacy : AclTable::framed;
    m_list = std::make_unique<AclList>(port_mode, ::model_port_count(info.id, info.model), table);

    // The fourth column reads "Enabled" over the flags of flag mode and
    // "Port mask" over the port rules of port mode, matching its cells.
    const ColumnDef defs[] = {{30, sid::no},
                              {90, sid::ip_address},
                              {100, sid::netmask},
                              {80, port_mode ? sid::port_mask : sid::enabled_port}};
    add_columns(m_rule_list, columns_by_table(defs, 4));
    fit_columns(m_rule_list, {QStringLiteral("DD"), QLatin1String(kWidestIp),
                              QLatin1String(kWidestIp), QString()});
    // A legacy device's table takes more rules than the list shows at once:
    // room for its scroll bar, so that the columns stay whole beside it.
    if (m_list->legacy())
        resize(width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_rule_list),
               height());
}

void TVkACLForm::setVisible(bool visible)
{
    // Showing a QDialog by show(), open() or exec() comes through here, so the rows are filled
    // before the window appears. It happens on the first show alone: loading again after a hide
    // would throw away edits not yet stored.
    if (visible && !m_shown) {
        m_shown = true;
        FormShow();
    }
    QDialog::setVisible(visible);
}

void TVkACLForm::FormShow()
{
    const DsView v = ds_view(m_record);
    m_model_str->setText(QString::fromStdString(model_text(m_api, v.info.id, v.info.model)));
    m_ip_str->setText(QString::fromStdString(ip_text(v.info.ip1, false)));
    // The two kinds of device keep their rules in different tables of the record. The legacy count
    // is clamped to the table, so a count of -1 becomes 0 and one that is too large cannot lead
    // past the end of the array.
    if (legacy())
        m_list->load(v.legacy_acl, std::clamp(v.legacy_acl_count, 0, kLegacyAclItems));
    else
        m_list->load(v.acl);
    m_isfilter->setVisible(!port_mode());
    // Set even where the box is hidden or disabled, because OK writes its state back in every
    // case; left out, a port mode device would lose its acl_enabled on OK.
    m_isfilter->setChecked(v.acl_enabled != 0);
    if (legacy()) {
        // A legacy device's list has no switch: it is shown as the device
        // has it and cannot be changed.
        m_isfilter->setEnabled(false);
        m_isfilter->setToolTip(tr("A legacy device's list is always on: it has no switch."));
    }
    m_view_btn->setVisible(port_mode());
    Refresh();
}

// Rebuilds the rows in the list's order, one for each rule, so that a row's index is also the
// rule's index in m_list; selected_rule depends on this.
void TVkACLForm::Refresh()
{
    // This drops the selection too, so after each refresh Modify and View stay disabled until a
    // rule is selected again.
    m_rule_list->clear();
    const int n = std::min(m_list->size(), m_list->capacity());
    for (int i = 0; i < n; ++i) {
        const AclRowText t = m_list->row_text(i);
        auto *row = new QTreeWidgetItem(m_rule_list);
        row->setText(0, QString::fromStdString(t.no));
        row->setText(1, QString::fromStdString(t.address));
        row->setText(2, QString::fromStdString(t.netmask));
        row->setText(3, QString::fromStdString(t.value));
    }
    m_modify_actionUpdate();
    m_view_actionUpdate();
}

int TVkACLForm::selected_rule() const
{
    const QList<QTreeWidgetItem *> sel = m_rule_list->selectedItems();
    // -1 stands for no selection. The list is in single selection mode, so the front item is the
    // only one.
    if (sel.isEmpty())
        return -1;
    return m_rule_list->indexOfTopLevelItem(sel.front());
}

void TVkACLForm::m_modify_actionUpdate()
{
    m_modify_action->setEnabled(selected_rule() >= 0);
}

void TVkACLForm::m_view_actionUpdate()
{
    m_view_action->setEnabled(selected_rule() >= 0);
}

// Opens the editor on a copy of the rule's values and returns at once. The callback gets the
// edited rule, and only if the editor was accepted; an empty callback makes the result go nowhere.
void TVkACLForm::open_rule(const _DSACLITEM &rule, bool view_only,
                           std::function<void(const _DSACLITEM &)> then)
{
    // One editor at a time: a request made while one is open is dropped.
    if (m_rule_form != nullptr)
        return;
    auto *form = new TACLRuleForm(this);
    form->address = rule.ip;
    form->netmask = rule.netmask;
    form->value = rule.active;
    form->port_count = m_list->port_count();
    form->port_mode = port_mode();
    form->view_only = view_only;
    form->legacy = legacy();
    m_rule_form = form;
    connect(form, &QDialog::finished, this, [this, form, then = std::move(then)](int r) {
        // Cleared first, so that the next request can open an editor again. The form is the sender
        // of the signal being handled, so it is deleted later and not here.
        m_rule_form = nullptr;
        form->deleteLater();
        // The form's fields are read here, while the form still exists, and passed on in the
        // item's order: value, address, netmask.
        if (r == QDialog::Accepted && then)
            then(_DSACLITEM{form->value, form->address, form->netmask});
        Refresh();
    });
    // The editor is window-modal: this dialog takes no input while it is open, so the user cannot
    // remove or reorder rules under an index that a callback holds.
    form->open();
}

void TVkACLForm::m_add_btnClick()
{
    // Tested before the editor opens, so that nobody fills in a rule for which there is no room.
    if (m_list->full()) {
        show_message(this, MsgType::information, sid::acl_full);
        return;
    }
    const _DSACLITEM fresh{m_list->new_rule_value(), kAclNoAddress, 0xFFFFFFFFu};
    // The list judges the rule after the editor was accepted, so a duplicate is reported when the
    // editor has already finished, and adding it again means starting over.
    open_rule(fresh, false, [this](const _DSACLITEM &rule) {
        if (m_list->add(rule) == AclAdd::duplicate)
            show_message(this, MsgType::error, sid::acl_duplicated);
    });
}

void TVkACLForm::m_add_localClick()
{
    if (m_list->full()) {
        show_message(this, MsgType::information, sid::acl_full);
        return;
    }
    // Each result is handled by itself: two duplicates bring two messages.
    for (AclAdd r : m_list->add_hosts(acl_host_addresses())) {
        if (r == AclAdd::duplicate)
            show_message(this, MsgType::error, sid::acl_duplicated);
        else if (r == AclAdd::full)   // addresses were left out: say why once
            show_message(this, MsgType::information, sid::acl_full);
    }
    // Needed whatever the results were, since some addresses may have gone in before another was
    // turned down; no editor is involved here to refresh the rows afterwards.
    Refresh();
}

void TVkACLForm::m_edit_btnClick()
{
    const int index = selected_rule();
    if (index < 0)
        return;
    // The index is captured by value, because the refresh after the editor closes clears the
    // selection it came from.
    open_rule(m_list->rules()[static_cast<size_t>(index)], false,
              [this, index](const _DSACLITEM &rule) { m_list->modify(index, rule); });
}

void TVkACLForm::m_view_btnClick()
{
    const int index = selected_rule();
    if (index < 0)
        return;
    open_rule(m_list->rules()[static_cast<size_t>(index)], true, {});
}

void TVkACLForm::m_del_btnClick()
{
    // This button does not follow the selection as Modify and View do, so with no rule selected
    // remove is given -1.
    m_list->remove(selected_rule());
    Refresh();
}

void TVkACLForm::m_del_allClick()
{
    // Empties the working list alone: the record keeps its rules until OK, and Cancel still leaves
    // them in place.
    m_list->clear();
    Refresh();
}

void TVkACLForm::m_okClick()
{
    {
        // Rules, count and switch are written under one lock, so a reader that takes it sees them
        // change together. The block ends before accept(), whose signals may run code that takes
        // this non-recursive mutex again and would deadlock.
        std::lock_guard<std::mutex> g(m_record.lock);
        // The legacy table has its count stored beside it, and store returns the number to keep
        // there.
        if (legacy())
            m_record.legacy_acl_count = m_list->store(m_record.legacy_acl, kLegacyAclItems);
        else
            m_list->store(m_record.acl);
        // Any nonzero value that was loaded comes back as 1.
        m_record.acl_enabled = m_isfilter->isChecked() ? 1 : 0;
    }
    accept();
}

} // namespace sorvel
