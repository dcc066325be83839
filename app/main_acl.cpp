// Configure ACL: not built yet; the command says so.
#include "main_window.h"

namespace sorvel {

void TFMain::m_act_setaccessExecute() { not_available(QStringLiteral("Configure ACL")); }

} // namespace sorvel
