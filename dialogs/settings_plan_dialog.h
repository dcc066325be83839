// The plan of Restore Settings: what a settings file would change, a row
// per field (device, field, from, to), and below it the devices that are
// not found or refuse and why. Apply accepts, Cancel rejects; the dialog
// only shows what it is given.
#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace sorvel {

struct PlanRow {
    QString device, field, from, to;
};

class SettingsPlanDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsPlanDialog(QWidget *parent = nullptr);

    // The changes, and a line per device that is left out.
    void show_plan(const std::vector<PlanRow> &rows, const QStringList &left_out);

    QLabel *m_head;
    QTreeWidget *m_changes;
    QPlainTextEdit *m_left_out;
    QPushButton *m_apply;
    QPushButton *m_cancel;
};

} // namespace sorvel
