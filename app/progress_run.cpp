#include "progress_run.h"


#include "batch_report.h"
#include "dslist.h"
#include "load_stat_dialog.h"

namespace sorvel {

ProgressRun::ProgressRun(TDsList &list, int32_t mode, QWidget *parent)
    : m_logic(list, mode), m_view(new TFLoadStat(parent))
{
    setParent(m_view);
    connect(m_view, &TFLoadStat::shown, this,
            [this] { m_view->show_text(QString::fromStdString(m_logic.show())); });
    connect(m_view, &TFLoadStat::ticked, this, [this] { m_view->show_tick(m_logic.tick()); });
    connect(m_view, &TFLoadStat::cancel_clicked, this,
            [this] { m_view->done(m_logic.cancel_clicked()); });
    // Before finished is emitted: the command's continuation may open a
    // modal box, and nothing of this run may go on behind it.
    connect(m_view, &TFLoadStat::ending, this, [this] { m_logic.end(); });
}

ProgressRun::~ProgressRun() = default;

void ProgressRun::open(std::function<void(ProgressRun &, int)> then)
{
    connect(m_view, &QDialog::finished, this, [this, then = std::move(then)](int outcome) {
        // The run outlives its dialog until the steps it cancelled are back:
        // it stays a child of the dialog's parent (the window) meanwhile.
        setParent(m_view->parentWidget());
        m_view->deleteLater();
        when_settled(
            this, [this] { return m_logic.settled(); },
            [this, then, outcome] {
                if (then)
                    then(*this, outcome);
                deleteLater();
            });
    });
    m_view->open();
}

} // namespace sorvel
