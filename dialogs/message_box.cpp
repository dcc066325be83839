/*
 * Shows modal message boxes, or hands them to a hook when one is installed. The box functions look
 * for the hook first and, if it is set, return before any widget is created. Otherwise box_icon
 * chooses icon and title, the box runs in exec(), and the clicked button gives the answer. The
 * hook and the preset answer are function-local statics shared by the setters and the box
 * functions.
 */
#include "message_box.h"

#include <QCoreApplication>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "app_strings.h"

namespace sorvel {

namespace {

MessageHook &hook()
{
    static MessageHook h;
    return h;
}

bool &ask_answer()
{
    static bool answer = false;
    return answer;
}

QMessageBox::Icon box_icon(MsgType type, QString &title)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    title = QApplication::applicationDisplayName();
    switch (type) {
    case MsgType::plain:
        break;
    case MsgType::information:
        icon = QMessageBox::Information;
        title = QCoreApplication::translate("MessageBox", "Information");
        break;
    case MsgType::warning:
        icon = QMessageBox::Warning;
        title = QCoreApplication::translate("MessageBox", "Warning");
        break;
    case MsgType::error:
        icon = QMessageBox::Critical;
        title = QCoreApplication::translate("MessageBox", "Error");
        break;
    }
    return icon;
}

} // namespace

// Setting a hook also puts the preset answer back to false, so set_ask_answer has to come after
// this call. An empty function brings the real boxes back.
void set_message_hook(MessageHook h)
{
    hook() = std::move(h);
    ask_answer() = false;
}

void set_ask_answer(bool take_action)
{
    ask_answer() = take_action;
}

void show_message(QWidget *parent, MsgType type, const QString &text)
{
    if (hook()) {
        hook()(ShownMessage{type, text});
        return;
    }
    QString title;
    const QMessageBox::Icon icon = box_icon(type, title);
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

bool ask_message(QWidget *parent, MsgType type, const QString &text, const QString &action)
{
    if (hook()) {
        hook()(ShownMessage{type, text, action});
        return ask_answer();
    }
    QString title;
    const QMessageBox::Icon icon = box_icon(type, title);
    QMessageBox box(icon, title, text, QMessageBox::Close, parent);
    QPushButton *take = box.addButton(action, QMessageBox::AcceptRole);
    box.setDefaultButton(take);
    box.exec();
    // For a button added by its text, exec() returns no standard button value, so the clicked
    // button itself is compared. Escape counts as Close and gives false.
    return box.clickedButton() == take;
}

bool offer_message(QWidget *parent, MsgType type, const QString &text, const QString &action)
{
    if (hook()) {
        hook()(ShownMessage{type, text, action});
        return ask_answer();
    }
    QString title;
    const QMessageBox::Icon icon = box_icon(type, title);
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    QPushButton *take = box.addButton(action, QMessageBox::ActionRole);
    // OK stays the default, so Enter declines the offer; in ask_message Enter takes the action.
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    return box.clickedButton() == take;
}

void show_message(QWidget *parent, MsgType type, int string_id)
{
    show_message(parent, type, app_text(string_id));
}

} // namespace sorvel
