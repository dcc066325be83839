// TFUpgrade: "Upgrade file", asks for the firmware file of an upgrade. The
// path can be typed or pasted, or chosen with Browse; the dialog shows the
// file's size and date in full and says why a path cannot be used, also
// why the selected devices would refuse it (not an image for their model,
// the wrong size) where the window knows that without asking them. OK is
// enabled while a path is given; a cancelled file prompt keeps the earlier
// choice.
#pragma once
#include <QDialog>
#include <QString>
#include <functional>

#include "upgrade_file_check.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace sorvel {

class DeviceApi;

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
    QLineEdit *firmname;         // the path, typed, pasted or chosen
    QLabel *m_file_info;         // size and date of the file, or why it cannot be used
    QString m_file_path;         // the accepted file; empty until OK takes one
    FilePrompt m_prompt;         // defaults to the system's open-file prompt

    // What the selected devices take (their model's name for the reasons):
    // a path is refused before OK when it does not fit them. Without it,
    // only the file itself is checked.
    void set_devices(DeviceApi &api, UpgradeFileNeeds needs, const QString &model);

    void FormShow();
    void m_browserbtnClick();
    void m_okbtnClick();

    // The prompt's filter: firmware files and images, then any file.
    static QString file_filter();
    // Why the path cannot be used, or empty; the info line shows the answer.
    QString check_path();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void show_info(const QString &text);

    DeviceApi *m_api = nullptr;
    UpgradeFileNeeds m_needs;
    QString m_model;
};

} // namespace sorvel
