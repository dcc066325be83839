// Firmware upgrade: not built yet; the command says so.
#include "main_window.h"

namespace sorvel {

void TFMain::m_upgrade_actionExecute() { not_available(QStringLiteral("Upgrade")); }

} // namespace sorvel
