// The one seam through which the window and its dialogs show message boxes.
// Every box is modal with a single OK button (or, to offer an action, that
// action's button and Close); its type is one of the four below. A test installs a hook that records the boxes instead of showing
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
    QString action = {};   // the offered action's button; empty for none
};

// Shows text as a modal box of the given type over parent.
void show_message(QWidget *parent, MsgType type, const QString &text);
// show_message with the text of a string-table id.
void show_message(QWidget *parent, MsgType type, int string_id);

// A box with a button for an offered action beside Close; true when the
// action was chosen.
bool ask_message(QWidget *parent, MsgType type, const QString &text, const QString &action);

// A box with OK (the default) and a button for an offered action, as a
// summary offers a follow-up; true when the action was chosen.
bool offer_message(QWidget *parent, MsgType type, const QString &text, const QString &action);

// While a hook is set, show_message and ask_message call it instead of
// showing a box.
using MessageHook = std::function<void(const ShownMessage &)>;
void set_message_hook(MessageHook hook);
// While a message hook is set, what ask_message answers (false at first).
void set_ask_answer(bool take_action);

} // namespace sorvel
