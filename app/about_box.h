// TAboutBox: product name, the program's and the library's version, copyright
// and license; opened without blocking the main window.
#pragma once
#include <QDialog>

class QLabel;

namespace sorvel {

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *parent = nullptr);

    QLabel *product() const { return m_product; }
    QLabel *version() const { return m_version; }
    QLabel *copyright() const { return m_copyright; }
    QLabel *library() const { return m_library; }
    QLabel *license() const { return m_license; }

protected:
    void showEvent(QShowEvent *event) override;   // FormShow: fills the labels
    void hideEvent(QHideEvent *event) override;   // FormClose: empties them

private:
    QLabel *m_product;
    QLabel *m_version;
    QLabel *m_copyright;
    QLabel *m_library;
    QLabel *m_license;
};

} // namespace sorvel
