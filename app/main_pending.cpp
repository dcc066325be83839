// Execute handlers of commands whose features are not part of this build
// yet. Each tells the user so; when a feature lands, its handler moves out of
// this file into the feature's own file.
#include "main_window.h"
#include "message_box.h"

namespace sorvel {

void TFMain::not_available(const QString &command)
{
    show_message(this, MsgType::information,
                 command + QStringLiteral(" is not available yet in this version."));
}

} // namespace sorvel
