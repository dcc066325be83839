// The program's help: an HTML help file shipped with the program, shown in a
// window of its own. Help contexts are anchors in the file: 1001 (FAQ), 1008
// (IP Address Report list) and 2005 (IP Address Report settings).
#pragma once
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>

class QTextBrowser;
class QToolButton;

namespace sorvel {

constexpr int kHelpFaq = 1001;
constexpr int kHelpReportList = 1008;
constexpr int kHelpReportSettings = 2005;

// A window or dialog names its help context with this property; F1 in it
// opens the help there.
inline constexpr char kHelpContextProperty[] = "helpContext";

// F1 anywhere in the program: the help context of the window or dialog that
// has the key (the nearest widget up from it that names one), else the
// fallback's. Installed on the application as an event filter.
class HelpKey : public QObject {
    Q_OBJECT
public:
    HelpKey(std::function<int()> fallback, std::function<void(int)> show, QObject *parent);
    // The help context F1 opens from this widget.
    int context_for(const QWidget *widget) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<int()> fallback_;
    std::function<void(int)> show_;
};

// File name of the help file.
inline constexpr char kHelpFileName[] = "ZOZivUVE.html";

// Where the help file is: the current directory first, then beside the
// executable (its help/ folder), then the installed data folder. Empty when
// there is none.
QString find_help_file();

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    // file: the help file to show (must exist).
    explicit HelpWindow(const QString &file, QWidget *parent = nullptr);

    // Shows the window at the topic of a help context.
    void show_context(int context);
    // The anchor the window was last asked to show.
    QString current_anchor() const { return anchor_; }
    QTextBrowser *browser() const { return browser_; }
    // Back (Alt+Left) goes to the topic shown before; Home (Alt+Home) to the
    // top of the help. Escape closes the window.
    QToolButton *back_button() const { return back_; }
    QToolButton *home_button() const { return home_; }

private:
    QString file_;
    QString anchor_;
    QTextBrowser *browser_;
    QToolButton *back_;
    QToolButton *home_;
};

} // namespace sorvel
