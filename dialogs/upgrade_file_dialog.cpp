/*
 * Asks for a firmware file and stays open until the path passes a check or the user cancels.
 * Typing, pasting and browsing all end in firmname, whose textChanged signal runs check_path; that
 * gets the facts from upgrade_file_facts, updates the info line and returns the reason for a
 * refusal. OK runs the same check again and fills m_file_path only when there is no reason.
 * set_devices adds the needs of the selected devices to the check and keeps a pointer to the api,
 * which must stay alive while paths are checked.
 */
#include "upgrade_file_dialog.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "message_box.h"
#include "upgrade_file_check.h"

namespace sorvel {

namespace {

// Has the signature of FilePrompt, so it can be the initial value of m_prompt. A cancelled prompt
// gives an empty string.
QString system_prompt(QWidget *parent, const QString &title, const QString &folder,
                      const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

} // namespace

QString TFUpgrade::file_filter()
{
    // Qt splits the filter list at the double semicolon.
    return tr("Firmware (*.rom *.frm)") + QStringLiteral(";;") + tr("All files (*)");
}

TFUpgrade::TFUpgrade(QWidget *parent)
    : QDialog(parent), m_okbtn(new QPushButton(tr("OK"), this)),
      m_cancelbtn(new QPushButton(tr("Cancel"), this)),
      m_browserbtn(new QPushButton(tr("Browse"), this)), firmname(new QLineEdit(this)),
      m_file_info(new QLabel(this)), m_prompt(system_prompt)
{
    setObjectName(QStringLiteral("FUpgrade"));
    setWindowTitle(tr("Upgrade file"));
    setAccessibleDescription(tr("Chooses the firmware file sent to the selected devices"));
    m_okbtn->setObjectName(QStringLiteral("m_okbtn"));
    m_cancelbtn->setObjectName(QStringLiteral("m_cancelbtn"));
    m_browserbtn->setObjectName(QStringLiteral("m_browserbtn"));
    firmname->setObjectName(QStringLiteral("firmname"));
    firmname->setMinimumWidth(firmname->fontMetrics().averageCharWidth() * 48);
    firmname->setPlaceholderText(tr("Type or paste a path, or choose Browse"));
    firmname->setClearButtonEnabled(true);
    firmname->setAccessibleName(tr("Firmware file"));
    firmname->setAccessibleDescription(tr("The path of the file sent to the selected devices"));
    m_file_info->setObjectName(QStringLiteral("m_file_info"));
    m_file_info->setWordWrap(true);
    // The line can contain the path, and a file name with tags in it would otherwise be shown as
    // rich text.
    m_file_info->setTextFormat(Qt::PlainText);
    m_okbtn->setDefault(true);
    connect(firmname, &QLineEdit::textChanged, this, [this] {
        check_path();
        // Any text that is not blank enables OK, even when the check just failed; m_okbtnClick
        // then refuses the path and gives the reason.
        m_okbtn->setEnabled(!firmname->text().trimmed().isEmpty());
    });

    connect(m_okbtn, &QPushButton::clicked, this, &TFUpgrade::m_okbtnClick);
    connect(m_cancelbtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_browserbtn, &QPushButton::clicked, this, &TFUpgrade::m_browserbtnClick);

    auto *group = new QGroupBox(this);
    auto *row = new QHBoxLayout(group);
    row->addWidget(new QLabel(tr("File path:"), group));
    row->addWidget(firmname, 1);
    row->addWidget(m_browserbtn);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(m_file_info);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_okbtn);
    buttons->addWidget(m_cancelbtn);
    layout->addLayout(buttons);
}

void TFUpgrade::set_devices(DeviceApi &api, UpgradeFileNeeds needs, const QString &model)
{
    m_api = &api;
    m_needs = std::move(needs);
    m_model = model;
    // A path entered earlier was judged by the old needs, so its info line is worked out again.
    if (!firmname->text().trimmed().isEmpty())
        check_path();
}

void TFUpgrade::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFUpgrade::FormShow()
{
    // textChanged has not fired for a field that is still empty, so the button's first state is
    // set here.
    m_okbtn->setEnabled(!firmname->text().trimmed().isEmpty());
}

QString TFUpgrade::check_path()
{
    // Blanks around the path are dropped and the rest is simplified: " /tmp//a/../fw.rom " becomes
    // "/tmp/fw.rom".
    const QString path = QDir::cleanPath(firmname->text().trimmed());
    const std::string name =
        firmname->text().trimmed().isEmpty() ? std::string() : QFile::encodeName(path).toStdString();
    const UpgradeFileFacts f = m_api != nullptr ? upgrade_file_facts(name, m_needs, *m_api)
                                                : upgrade_file_facts(name);
    QString why;
    switch (f.problem) {
    case FileProblem::none:
        break;
    // Blank text clears the info line instead of showing an error there, but the reason is still
    // returned so that OK refuses it.
    case FileProblem::empty_path:
        m_file_info->clear();
        return tr("No file was given.");
    case FileProblem::missing:
        why = tr("There is no file %1.").arg(path);
        break;
    case FileProblem::not_a_file:
        why = tr("%1 is not a file (a folder or a device).").arg(path);
        break;
    case FileProblem::unreadable:
        why = tr("%1 cannot be read: permission denied.").arg(path);
        break;
    case FileProblem::empty_file:
        why = tr("%1 is empty: it holds no firmware.").arg(path);
        break;
    case FileProblem::not_an_image:
        // Both values go into one arg call, which replaces in a single pass; with chained calls a
        // "%2" inside the path would be taken for the model's place.
        why = tr("%1 is not an image for this model: the %2 takes a two-part firmware image.")
                  .arg(path, m_model);
        break;
    case FileProblem::cut_short:
        why = tr("%1 has the wrong size: the parts its image header names reach past its end "
                 "(%2).")
                  .arg(path, QString::fromStdString(file_size_text(f.size)));
        break;
    case FileProblem::other_firmware:
        why = tr("%1 is not an image for this model: it is made for another firmware than the "
                 "selected devices run.")
                  .arg(path);
        break;
    }
    if (!why.isEmpty()) {
        show_info(why);
        return why;
    }
    const QDateTime when = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(f.modified));
    show_info(tr("Size: %1; changed %2")
                  .arg(QString::fromStdString(file_size_text(f.size)),
                       QLocale().toString(when, QLocale::LongFormat)));
    return {};
}

void TFUpgrade::show_info(const QString &text)
{
    m_file_info->setText(text);
    // A longer reason wraps onto more lines: the dialog grows to show it whole.
    QLayout *l = layout();
    if (l == nullptr)
        return;
    // Recomputes the layout now, so that the heights read below already count the new text.
    l->activate();
    // The label wraps, so the height needed depends on the current width.
    const int needed =
        l->hasHeightForWidth() ? l->totalHeightForWidth(width()) : l->totalSizeHint().height();
    // The dialog only grows: at a height of 150, a need of 180 resizes it to 180, while a need of
    // 120 leaves it alone.
    if (needed > height())
        resize(width(), needed);
}

void TFUpgrade::m_browserbtnClick()
{
    // An m_prompt without a function behaves like a cancelled prompt.
    const QString chosen =
        m_prompt ? m_prompt(this, tr("Select file"), QStringLiteral("."), file_filter())
                 : QString();
    // setText runs check_path through textChanged, but only if the text differs from the present
    // one.
    if (!chosen.isEmpty())
        firmname->setText(chosen);
    m_okbtn->setEnabled(!firmname->text().trimmed().isEmpty());
}

void TFUpgrade::m_okbtnClick()
{
    // A path that cannot be used is refused with the reason; the dialog stays.
    const QString why = check_path();
    // The check was repeated because the file can change or vanish after the last edit of the
    // path.
    if (!why.isEmpty()) {
        show_message(this, MsgType::error, why);
        firmname->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Stores the same cleaned form that check_path tested, before accept ends the dialog.
    m_file_path = QDir::cleanPath(firmname->text().trimmed());
    accept();
}

} // namespace sorvel
