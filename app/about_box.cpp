/*
 * Builds a dialog whose five labels hold text only between a show and the next hide. The
 * constructor creates and names the labels but leaves them empty; showEvent fills them and
 * hideEvent clears them again. A caller reading a label through its accessor therefore finds text
 * only after the dialog has been shown. All widgets are children of the dialog, so Qt deletes them
 * with it.
 */
#include "about_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_strings.h"

namespace sorvel {

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent), m_product(new QLabel(this)), m_version(new QLabel(this)),
      m_copyright(new QLabel(this)), m_library(new QLabel(this)), m_license(new QLabel(this))
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(tr("About"));
    setAccessibleDescription(tr("The program's name, version and copyright"));
    setModal(false);
    resize(343, 187);
    m_product->setObjectName(QStringLiteral("ProductName"));
    m_version->setObjectName(QStringLiteral("Version"));
    m_copyright->setObjectName(QStringLiteral("Copyright"));
    m_library->setObjectName(QStringLiteral("Library"));
    m_license->setObjectName(QStringLiteral("License"));

    auto *ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setDefault(true);
    // Closing hides the dialog, so OK also ends in hideEvent and leaves the labels empty.
    connect(ok, &QPushButton::clicked, this, &QDialog::close);   // OKButtonClick

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_product);
    layout->addWidget(m_version);
    layout->addWidget(m_library);
    layout->addWidget(m_copyright);
    layout->addWidget(m_license);
    layout->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
}

void TAboutBox::showEvent(QShowEvent *event)
{
    m_product->setText(app_text(sid::product_name) + app_text(sid::app_title));
    // The version is the program's own, as `sorvel --version` prints it.
    m_version->setText(app_text(sid::version) + QStringLiteral(SORVEL_VERSION));
    m_library->setText(tr("Library: libvuve %1").arg(QStringLiteral(SORVEL_LIBRARY_VERSION)));
    m_copyright->setText(app_text(sid::copyright) + app_text(sid::copyright_holder));
    m_license->setText(tr("License: MIT (see the LICENSE file shipped with the program)"));
    QDialog::showEvent(event);
}

void TAboutBox::hideEvent(QHideEvent *event)
{
    m_product->clear();
    m_version->clear();
    m_copyright->clear();
    m_library->clear();
    m_license->clear();
    QDialog::hideEvent(event);
}

} // namespace sorvel
