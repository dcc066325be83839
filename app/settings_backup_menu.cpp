/*
 * Puts the backup and restore commands into the File menu and ties each one's lifetime to its menu
 * action.
 */
#include "settings_backup_menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <memory>

#include "main_window.h"
#include "settings_backup_command.h"
#include "settings_restore_command.h"

namespace sorvel {

void install_settings_backup(TFMain &win)
{
    // The lambda connected to the action holds the shared pointer, so the command lives as long as
    // that connection.
    auto command = std::make_shared<SettingsBackupCommand>(win);
    auto *act = new QAction(SettingsBackupCommand::tr("&Back Up Settings..."), &win);
    act->setObjectName(QStringLiteral("m_menu_backup_settings"));
    act->setToolTip(
        SettingsBackupCommand::tr("Save the settings of the selected devices to a settings file"));
    QObject::connect(act, &QAction::triggered, &win, [command] { command->run(); });
    QAction *exit = win.item(QStringLiteral("m_menu_exit"));
    win.m_menu_file->insertAction(exit, act);

    // Restore also needs the search command, to search again after a device has changed its
    // address.
    auto restore = std::make_shared<SettingsRestoreCommand>(win, win.search_command());
    auto *restore_act = new QAction(SettingsRestoreCommand::tr("&Restore Settings..."), &win);
    restore_act->setObjectName(QStringLiteral("m_menu_restore_settings"));
    restore_act->setToolTip(SettingsRestoreCommand::tr(
        "Apply a settings file to its devices after showing what would change"));
    QObject::connect(restore_act, &QAction::triggered, &win, [restore] { restore->run(); });
    // Inserted before Exit after the backup item, so it appears below it.
    win.m_menu_file->insertAction(exit, restore_act);
}

} // namespace sorvel
