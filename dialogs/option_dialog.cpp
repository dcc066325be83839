/*
 * Lets the user edit the search options and checks them as one set. OK passes the three texts to
 * check_search_options, and the outcome goes into the caller's variable behind m_result, which
 * must outlive the dialog. A refusal closes the dialog too, after a warning; m_refused then
 * remembers the field, and showEvent puts the focus there if the same object is shown again.
 * Cancel, Escape and the window frame end with kOptionCancelled.
 */
#include "option_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dscfgthread.h"
#include "app_strings.h"
#include "ds_strings.h"
#include "message_box.h"

namespace sorvel {

// Reads the texts as decimal integers, blanks around them allowed. The table ties each text to its
// member of c by reference, so the loop fills the result directly. It goes on after a refusal, but
// only the first wrong field is recorded: "11", "40000" and "4" give retry_count with the range 0
// to 10, and the timeout is not reported.
OptionCheck check_search_options(const QString &count_text, const QString &timeout_text,
                                 const QString &at_once_text)
{
    OptionCheck c;
    struct Field {
        OptionField field;
        const QString &text;
        int &value;
        int low, high;
    };
    const Field fields[] = {
        {OptionField::retry_count, count_text, c.retry_count, 0, 10},
        {OptionField::retry_timeout, timeout_text, c.retry_timeout, 0, 30000},
        {OptionField::devices_at_once, at_once_text, c.devices_at_once,
         static_cast<int>(Tdscfgthread::kMinDevicesInFlight),
         static_cast<int>(Tdscfgthread::kMaxDevicesInFlight)},
    };
    for (const Field &f : fields) {
        bool ok = false;
        // A text that is no integer, an empty one included, leaves 0 here, which is within the
        // range of the first two fields. Only ok tells it from a typed 0.
        f.value = f.text.trimmed().toInt(&ok, 10);
        if ((!ok || f.value < f.low || f.value > f.high) && c.wrong == OptionField::none) {
            c.wrong = f.field;
            c.low = f.low;
            c.high = f.high;
        }
    }
    c.valid = c.wrong == OptionField::none;
    return c;
}

TFOption::TFOption(int &result, QWidget *parent)
    : QDialog(parent), m_retrycnt(new QLineEdit(this)), m_retrytim(new QLineEdit(this)),
      m_parallel(new QLineEdit(this)),
      m_search_remembered(new QCheckBox(tr("Search remembered devices at start"), this)),
      BitBtn1(new QPushButton(tr("OK"), this)),
      BitBtn2(new QPushButton(tr("Cancel"), this)), m_result(result)
{
    setObjectName(QStringLiteral("FOption"));
    setWindowTitle(tr("Search Option"));
    setAccessibleDescription(
        tr("How often and how long a broadcast search asks, and how many devices "
           "a command works on at once"));
    m_retrycnt->setAccessibleName(tr("Retry count"));
    m_retrycnt->setAccessibleDescription(tr("How often the search asks again, from 0 to 10"));
    m_retrytim->setAccessibleName(tr("Timeout for each retry (ms)"));
    m_retrytim->setAccessibleDescription(
        tr("How long each retry waits for answers, from 0 to 30000 ms"));
    m_parallel->setAccessibleName(tr("Devices at once"));
    m_parallel->setAccessibleDescription(
        tr("How many devices a command works on at the same time"));
    m_retrycnt->setObjectName(QStringLiteral("m_retrycnt"));
    // The length limits just fit the largest values, here the two digits of 10 and below the five
    // of 30000. They do not replace the range check, since 99 can still be typed.
    m_retrycnt->setMaxLength(2);
    m_retrycnt->setAttribute(Qt::WA_InputMethodEnabled, false);
    m_retrytim->setObjectName(QStringLiteral("m_retrytim"));
    m_retrytim->setMaxLength(5);
    m_retrytim->setAttribute(Qt::WA_InputMethodEnabled, false);
    m_parallel->setObjectName(QStringLiteral("m_parallel"));
    m_parallel->setMaxLength(4);
    m_parallel->setAttribute(Qt::WA_InputMethodEnabled, false);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    // Push buttons in a dialog are auto-default unless told otherwise; without this, Cancel would
    // take over the default role from OK when it gets the focus.
    BitBtn2->setAutoDefault(false);

    connect(BitBtn1, &QPushButton::clicked, this, &TFOption::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TFOption::BitBtn2Click);

    auto *group = new QGroupBox(this);
    auto *form = new QFormLayout(group);
    auto *cntlab = new QLabel(tr("Retry count :"), group);
    cntlab->setObjectName(QStringLiteral("m_cntlab"));
    auto *timlab = new QLabel(tr("Timeout for each retry(ms): "), group);
    timlab->setObjectName(QStringLiteral("m_timlab"));
    form->addRow(cntlab, m_retrycnt);
    form->addRow(timlab, m_retrytim);
    auto *parlab = new QLabel(tr("Devices at once :"), group);
    parlab->setObjectName(QStringLiteral("m_parlab"));
    parlab->setToolTip(tr("How many devices a command works on at the same time"));
    form->addRow(parlab, m_parallel);
    m_search_remembered->setObjectName(QStringLiteral("m_search_remembered"));
    m_search_remembered->setChecked(true);
    m_search_remembered->setToolTip(tr(
        "Devices found by Search IP are remembered and searched again by address at start"));
    form->addRow(m_search_remembered);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    layout->addLayout(buttons);
}

// OK always ends this showing of the dialog. Numbers out of range, and texts
// that are no integers, are refused with "Invalid Number." and the result 0,
// so the options command shows the dialog again.
void TFOption::BitBtn1Click()
{
    const OptionCheck c =
        check_search_options(m_retrycnt->text(), m_retrytim->text(), m_parallel->text());
    if (c.valid) {
        m_result = kOptionAccepted;
        // Forgets an earlier refusal, so that a later showing does not jump to a field that has
        // since been accepted.
        m_refused = nullptr;
    } else {
        // The message names the field and its range after the table's text.
        QString field;
        switch (c.wrong) {
        case OptionField::retry_count:
            m_refused = m_retrycnt;
            field = tr("Retry count");
            break;
        case OptionField::retry_timeout:
            m_refused = m_retrytim;
            field = tr("Timeout for each retry (ms)");
            break;
        case OptionField::devices_at_once:
        // An invalid check has a field recorded, so none does not arrive here; it is listed to
        // keep the switch complete.
        case OptionField::none:
            m_refused = m_parallel;
            field = tr("Devices at once");
            break;
        }
        show_message(this, MsgType::warning,
                     app_text(sid::invalid_number) + QLatin1Char(' ') +
                         tr("%1 takes a whole number from %2 to %3.")
                             .arg(field)
                             .arg(c.low)
                             .arg(c.high));
        // The dialog code below is Accepted for a refusal as well, so a caller has to read the
        // result variable and not the return value of exec().
        m_result = kOptionRejected;
    }
    QDialog::done(QDialog::Accepted);
}

void TFOption::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_refused != nullptr) {
        m_refused->setFocus(Qt::OtherFocusReason);
        // QLineEdit does not select its text on this focus reason, so it is selected here and the
        // next key replaces the refused number.
        m_refused->selectAll();
    }
}

void TFOption::BitBtn2Click()
{
    m_result = kOptionCancelled;
    QDialog::done(QDialog::Rejected);
}

// Closing by the window frame or Escape counts as Cancel.
void TFOption::done(int r)
{
    // Without this, closing by Escape after a refusal would leave the result at 0, which asks for
    // the dialog to be shown again.
    if (r != QDialog::Accepted && m_result != kOptionAccepted)
        m_result = kOptionCancelled;
    QDialog::done(r);
}

} // namespace sorvel
