/*
 * Lets the user move models between a shown list and a hidden list. The ModelFilter in m_filter
 * holds the truth and the two list boxes are a copy of it: a move button reads the selected rows,
 * passes them to the filter and refills both boxes. A caller sets the models first, then shows the
 * dialog, then reads filter(). Cancel does not undo moves already made, so filter() is the user's
 * choice only when the dialog was accepted.
 */
#include "filter_dialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvel {

namespace {

// Walks the rows from top to bottom, so the result is ascending whatever order the user clicked
// in: with rows 3 and 1 selected it is {1, 3}. A row number doubles as an index into the filter's
// vector.
std::vector<int> selected_rows(const QListWidget *box)
{
    std::vector<int> rows;
    for (int i = 0; i < box->count(); ++i) {
        if (box->item(i)->isSelected())
            rows.push_back(i);
    }
    return rows;
}

void fill(QListWidget *box, const std::vector<_MODELINFO> &models)
{
    // One item per model in vector order, unsorted: sorting the box or skipping a model would make
    // row numbers point at other models. Clearing also drops the selection.
    box->clear();
    for (const _MODELINFO &m : models)
        box->addItem(QString::fromStdString(m.text));
}

} // namespace

TFFilter::TFFilter(QWidget *parent)
    : QDialog(parent), m_unfilter_listbox(new QListWidget(this)),
      m_filter_listbox(new QListWidget(this)),
      m_add(new QPushButton(tr("Add ->"), this)),
      m_remove(new QPushButton(tr("<- Remove"), this)),
      m_ok(new QPushButton(tr("OK"), this)),
      m_cancel(new QPushButton(tr("Cancel"), this)),
      m_filter(std::make_unique<ModelFilter>(std::vector<_MODELINFO>{}, 0,
                                             std::vector<_MODELINFO>{}, 0))
{
    // m_filter already holds an empty filter here, so filter() can be dereferenced before
    // set_models is called.
    setObjectName(QStringLiteral("FFilter"));
    setWindowTitle(tr("Filter Setting"));
    setAccessibleDescription(tr("Chooses the models that the device list hides"));
    m_unfilter_listbox->setAccessibleName(tr("Unfiltered models"));
    m_unfilter_listbox->setAccessibleDescription(tr("The models the device list shows"));
    m_filter_listbox->setAccessibleName(tr("Filtered models"));
    m_filter_listbox->setAccessibleDescription(tr("The models the device list hides"));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_unfilter_listbox->setObjectName(QStringLiteral("m_unfilter_listbox"));
    m_unfilter_listbox->setSelectionMode(QAbstractItemView::MultiSelection);
    m_filter_listbox->setObjectName(QStringLiteral("m_filter_listbox"));
    m_filter_listbox->setSelectionMode(QAbstractItemView::MultiSelection);
    m_add->setObjectName(QStringLiteral("m_add"));
    // Dialog buttons are auto-default in Qt: a focused one would take Enter. Turning that off here
    // keeps Enter on OK.
    m_add->setAutoDefault(false);
    m_remove->setObjectName(QStringLiteral("m_remove"));
    m_remove->setAutoDefault(false);
    m_ok->setObjectName(QStringLiteral("m_ok"));
    m_ok->setDefault(true);
    m_cancel->setObjectName(QStringLiteral("m_cancel"));
    m_cancel->setAutoDefault(false);

    connect(m_add, &QPushButton::clicked, this, &TFFilter::m_addClick);
    connect(m_remove, &QPushButton::clicked, this, &TFFilter::m_removeClick);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *group1 = new QGroupBox(tr("Unfiltered Model"), this);
    group1->setObjectName(QStringLiteral("GroupBox1"));
    (new QVBoxLayout(group1))->addWidget(m_unfilter_listbox);
    auto *group2 = new QGroupBox(tr("Filtered Model"), this);
    group2->setObjectName(QStringLiteral("GroupBox2"));
    (new QVBoxLayout(group2))->addWidget(m_filter_listbox);
    auto *moves = new QVBoxLayout;
    moves->addStretch(1);
    moves->addWidget(m_add);
    moves->addWidget(m_remove);
    moves->addStretch(1);
    auto *lists = new QHBoxLayout;
    lists->addWidget(group1);
    lists->addLayout(moves);
    lists->addWidget(group2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(lists);
    layout->addLayout(buttons);
    resize(520, 300);
}

// Replaces the whole filter, and with it any moves made so far. The boxes keep their old rows
// until the next FormShow, so call this before showing the dialog.
void TFFilter::set_models(const std::vector<_MODELINFO> &unfiltered, int unfiltered_count,
                          const std::vector<_MODELINFO> &filtered, int filtered_count)
{
    m_filter = std::make_unique<ModelFilter>(unfiltered, unfiltered_count, filtered,
                                             filtered_count);
}

void TFFilter::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFFilter::FormShow()
{
    fill(m_unfilter_listbox, m_filter->unfiltered());
    fill(m_filter_listbox, m_filter->filtered());
}

void TFFilter::m_addClick()
{
    const std::vector<int> rows = selected_rows(m_unfilter_listbox);
    if (rows.empty())
        return;
    // The rows are valid for the filter as it stands now; once it has changed, both boxes must be
    // refilled before rows are read again.
    m_filter->add(rows);
    FormShow();
}

void TFFilter::m_removeClick()
{
    const std::vector<int> rows = selected_rows(m_filter_listbox);
    if (rows.empty())
        return;
    m_filter->remove(rows);
    FormShow();
}

} // namespace sorvel
