// TFOption: edits the search options (retry count, timeout per retry). It
// reports through the caller's result variable: 0 input rejected, 1
// accepted, 2 cancelled; the options command shows it again while the
// result is 0.
#pragma once
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace sorvel {

enum OptionResult { kOptionRejected = 0, kOptionAccepted = 1, kOptionCancelled = 2 };

// The OK rule on the three edit texts: all decimal integers, the retry count
// within 0..10, the timeout within 0..30000 and the devices at once within
// 1..1024.
enum class OptionField { none, retry_count, retry_timeout, devices_at_once };
struct OptionCheck {
    bool valid = false;
    int retry_count = 0;
    int retry_timeout = 0;
    int devices_at_once = 0;
    OptionField wrong = OptionField::none;   // the first field that is refused
    int low = 0, high = 0;                   // its range
};
OptionCheck check_search_options(const QString &count_text, const QString &timeout_text,
                                 const QString &at_once_text);

class TFOption : public QDialog {
    Q_OBJECT
public:
    TFOption(int &result, QWidget *parent = nullptr);

    QLineEdit *m_retrycnt;
    QLineEdit *m_retrytim;
    // How many devices a command works on at once.
    QLineEdit *m_parallel;
    // Search the remembered devices by address when the window starts.
    QCheckBox *m_search_remembered;
    QPushButton *BitBtn1;   // OK
    QPushButton *BitBtn2;   // Cancel

    void BitBtn1Click();
    void BitBtn2Click();

protected:
    void done(int r) override;   // FormClose
    // Shown again after a refusal: the refused field has the focus.
    void showEvent(QShowEvent *event) override;

private:
    int &m_result;
    QLineEdit *m_refused = nullptr;
};

} // namespace sorvel
