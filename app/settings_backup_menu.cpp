#include "settings_backup_menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <memory>

#include "main_window.h"
#include "settings_backup_command.h"

namespace sorvel {

void install_settings_backup(TFMain &win)
{
    auto command = std::make_shared<SettingsBackupCommand>(win);
    auto *act = new QAction(SettingsBackupCommand::tr("&Back Up Settings..."), &win);
    act->setObjectName(QStringLiteral("m_menu_backup_settings"));
    act->setToolTip(
        SettingsBackupCommand::tr("Save the settings of the selected devices to a settings file"));
    QObject::connect(act, &QAction::triggered, &win, [command] { command->run(); });
    QAction *exit = win.item(QStringLiteral("m_menu_exit"));
    win.m_menu_file->insertAction(exit, act);
}

} // namespace sorvel
