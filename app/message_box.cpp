/*
 * Puts a message to the user in a modal box and returns once it is dismissed. An installed hook
 * takes the message in place of the box. Messages given by string id pass through the text
 * overload, so the hook receives them too, already as text.
 */
#include "message_box.h"

#include <QApplication>
#include <QMessageBox>

#include "app_strings.h"

namespace sorvel {

namespace {
MessageHook &hook()
{
    // Built on first use, so a hook can be set at any point of start-up. An empty function tests
    // false, which means real boxes.
    static MessageHook h;
    return h;
}
} // namespace

void set_message_hook(MessageHook h)
{
    hook() = std::move(h);
}

void show_message(QWidget *parent, MsgType type, const QString &text)
{
    if (hook()) {
        hook()(ShownMessage{type, text});
        return;
    }
    // These defaults are what a plain message keeps: no icon, and the application's name as title.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title = QApplication::applicationDisplayName();
    switch (type) {
    case MsgType::plain:
        break;
    case MsgType::information:
        icon = QMessageBox::Information;
        title = QStringLiteral("Information");
        break;
    case MsgType::warning:
        icon = QMessageBox::Warning;
        title = QStringLiteral("Warning");
        break;
    case MsgType::error:
        icon = QMessageBox::Critical;
        title = QStringLiteral("Error");
        break;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

void show_message(QWidget *parent, MsgType type, int string_id)
{
    show_message(parent, type, app_text(string_id));
}

} // namespace sorvel
