// TFUpgrade: "Upgrade file", asks for the firmware file of an upgrade. OK is
// enabled exactly when a file has been chosen; a cancelled file prompt keeps
// the earlier choice.
#pragma once
#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;

namespace sorvel {

// Width in pixels the chosen path is shortened to in `firmname`.
constexpr int kFirmnameWidth = 246;

class TFUpgrade : public QDialog {
    Q_OBJECT
public:
    // The open-file prompt: returns the chosen path, or an empty text when
    // the user cancels. Tests replace it to answer without a real prompt.
    using FilePrompt = std::function<QString(QWidget *parent, const QString &title,
                                             const QString &folder, const QString &filter)>;

    explicit TFUpgrade(QWidget *parent = nullptr);

    QPushButton *m_okbtn;
    QPushButton *m_cancelbtn;
    QPushButton *m_browserbtn;   // "Browse"
    QLabel *firmname;            // the chosen path, shortened in the middle
    QString m_file_path;         // the chosen file; empty until one is chosen
    FilePrompt m_prompt;         // defaults to the system's open-file prompt

    void FormShow();
    void m_browserbtnClick();
    void m_okbtnClick();

    // The prompt's filter: firmware files first, then images and any file.
    static QString file_filter();

protected:
    void showEvent(QShowEvent *event) override;
};

} // namespace sorvel
