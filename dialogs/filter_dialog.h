// TFFilter: "Filter Setting", the models whose devices the search result list
// hides. The moves between the two sides are ModelFilter's (logic/model_filter.h).
#pragma once
#include <QDialog>
#include <memory>

#include "model_filter.h"

class QListWidget;
class QPushButton;

namespace sorvel {

class TFFilter : public QDialog {
    Q_OBJECT
public:
    explicit TFFilter(QWidget *parent = nullptr);

    // The two arrays and counts the dialog starts from.
    void set_models(const std::vector<_MODELINFO> &unfiltered, int unfiltered_count,
                    const std::vector<_MODELINFO> &filtered, int filtered_count);
    const ModelFilter &filter() const { return *m_filter; }

    QListWidget *m_unfilter_listbox;
    QListWidget *m_filter_listbox;
    QPushButton *m_add;
    QPushButton *m_remove;
    QPushButton *m_ok;
    QPushButton *m_cancel;

    void FormShow();
    void m_addClick();
    void m_removeClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<ModelFilter> m_filter;
};

} // namespace sorvel
