// The one seam through which the window and its dialogs show message boxes.
// Every box is modal with a single OK button; its type is one of the four
// below. A test installs a hook that records the boxes instead of showing
// them, so that no Qt Test ever blocks in a box's exec().
#pragma once
#include <QString>
#include <functional>

class QWidget;

namespace sorvel {

enum class MsgType { plain, information, warning, error };

struct ShownMessage {
    MsgType type;
    QString text;
};

// Shows text as a modal box of the given type over parent.
void show_message(QWidget *parent, MsgType type, const QString &text);
// show_message with the text of a string-table id.
void show_message(QWidget *parent, MsgType type, int string_id);

// While a hook is set, show_message calls it instead of showing a box.
using MessageHook = std::function<void(const ShownMessage &)>;
void set_message_hook(MessageHook hook);

} // namespace sorvel
