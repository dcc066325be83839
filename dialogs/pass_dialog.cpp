/*
 * Asks for a password and limits it by its encoded size instead of its character count. A
 * validator on the line edit checks each change, and each show event goes through FormShow, which
 * empties the field. OK and Cancel only set the dialog code; after OK the text is still in m_pass
 * until the next showing.
 */
#include "pass_dialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

#include "ds_types.h"

namespace sorvel {

namespace {

// Passwords go to the device as UTF-8 of at most 16 bytes: the field refuses
// any text whose encoding would be longer, whatever its character count.
class PasswordBytesValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Invalid makes the line edit undo the change and keep its former text. At 16 bytes, eight
    // two-byte letters just fit and a ninth is refused.
    State validate(QString &input, int &) const override
    {
        return input.toUtf8().size() <= kPasswordLen ? Acceptable : Invalid;
    }
};

} // namespace

Tm_pass_form::Tm_pass_form(QWidget *parent)
    : QDialog(parent), m_grp(new QGroupBox(this)), m_pass(new QLineEdit(m_grp)),
      BitBtn1(new QPushButton(tr("OK"), this)),
      BitBtn2(new QPushButton(tr("Cancel"), this))
{
    setObjectName(QStringLiteral("m_pass_form"));
    setWindowTitle(tr("Password"));
    setAccessibleDescription(tr("Sends a password to the selected protected devices"));
    m_grp->setAccessibleName(tr("Password"));
    m_pass->setAccessibleName(tr("Password"));
    m_pass->setAccessibleDescription(
        tr("The password of the selected devices: at most 16 bytes of UTF-8"));
    m_grp->setObjectName(QStringLiteral("m_grp"));
    m_grp->setFocusPolicy(Qt::StrongFocus);
    m_pass->setObjectName(QStringLiteral("m_pass"));
    // Counts UTF-16 units, each of which takes at least one byte, so it refuses nothing the
    // validator would accept. It cuts a paste of 20 ASCII characters to 16, where the validator
    // alone would refuse it whole.
    m_pass->setMaxLength(kPasswordLen);
    // The line edit does not take ownership of a validator; the parent given here deletes it.
    m_pass->setValidator(new PasswordBytesValidator(m_pass));
    m_pass->setEchoMode(QLineEdit::Password);
    m_pass->setAttribute(Qt::WA_InputMethodEnabled, false);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setAutoDefault(false);

    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    auto *inner = new QVBoxLayout(m_grp);
    inner->addWidget(new QLabel(tr("Enter password"), m_grp));
    inner->addWidget(m_pass);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_grp);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    layout->addLayout(buttons);
}

void Tm_pass_form::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void Tm_pass_form::FormShow()
{
    m_pass->clear();
    m_grp->setFocus();
    // Has to come last: the focus ends on the field, ready for typing, and not on the group around
    // it.
    m_pass->setFocus();
}

} // namespace sorvel
