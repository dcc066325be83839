<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AclCommand</name>
    <message>
        <source>Nothing was written: %1.</source>
        <translation>Es wurde nichts geschrieben: %1.</translation>
    </message>
</context>
<context>
    <name>DeviceText</name>
    <message>
        <source>, last search found %1</source>
        <translation>, letzte Suche fand %1</translation>
    </message>
    <message>
        <source>, %1 hidden by the filter</source>
        <translation>, %1 vom Filter ausgeblendet</translation>
    </message>
    <message>
        <source>, %1 of unknown models not listed</source>
        <translation>, %1 unbekannter Modelle nicht aufgelistet</translation>
    </message>
</context>
<context>
    <name>LaunchCommand</name>
    <message>
        <source>No web browser could be opened for %1. Install a web browser, or set one as the desktop&apos;s default (xdg-settings set default-web-browser).</source>
        <translation>Für %1 konnte kein Webbrowser geöffnet werden. Installieren Sie einen Webbrowser oder legen Sie einen als Standard der Arbeitsumgebung fest (xdg-settings set default-web-browser).</translation>
    </message>
    <message>
        <source>Copy Address</source>
        <translation>Adresse kopieren</translation>
    </message>
    <message>
        <source>No network of this computer leads to %1; the device may not be reachable.</source>
        <translation>Kein Netz dieses Rechners führt zu %1; das Gerät ist möglicherweise nicht erreichbar.</translation>
    </message>
    <message>
        <source>Your Selection is fail.</source>
        <translation>Ihre Auswahl ist ungültig.</translation>
    </message>
</context>
<context>
    <name>Launcher</name>
    <message>
        <source>The program telnet is not found. Install the package telnet (sudo apt install telnet).</source>
        <translation>Das Programm telnet wurde nicht gefunden. Installieren Sie das Paket telnet (sudo apt install telnet).</translation>
    </message>
    <message>
        <source>No terminal program (%1) is found. Install the package xterm (sudo apt install xterm).</source>
        <translation>Kein Terminalprogramm (%1) gefunden. Installieren Sie das Paket xterm (sudo apt install xterm).</translation>
    </message>
    <message>
        <source>Telnet process failed: %1 may not be executed here. Check its permissions, or see FAQ to solve this problem.</source>
        <translation>Der Telnet-Prozess ist fehlgeschlagen: %1 darf hier nicht ausgeführt werden. Prüfen Sie die Berechtigungen oder lesen Sie die häufigen Fragen.</translation>
    </message>
    <message>
        <source>Telnet process failed: %1 could not be started (ret:%2).</source>
        <translation>Der Telnet-Prozess ist fehlgeschlagen: %1 konnte nicht gestartet werden (Rückgabe: %2).</translation>
    </message>
    <message>
        <source>the terminal</source>
        <translation>das Terminal</translation>
    </message>
</context>
<context>
    <name>ListExport</name>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV-Dateien (*.csv)</translation>
    </message>
    <message>
        <source>JSON files (*.json)</source>
        <translation>JSON-Dateien (*.json)</translation>
    </message>
    <message>
        <source>Export List</source>
        <translation>Liste exportieren</translation>
    </message>
    <message>
        <source>The list was not saved to %1: it is not a regular file</source>
        <translation>Die Liste wurde nicht in %1 gespeichert: Das ist keine reguläre Datei</translation>
    </message>
    <message>
        <source>The list was not saved to %1: %2</source>
        <translation>Die Liste wurde nicht in %1 gespeichert: %2</translation>
    </message>
    <message>
        <source>Save the listed rows as CSV or JSON</source>
        <translation>Die aufgelisteten Zeilen als CSV oder JSON speichern</translation>
    </message>
    <message>
        <source>&amp;Export List...</source>
        <translation>Liste &amp;exportieren …</translation>
    </message>
    <message>
        <source>Copy IP A&amp;ddress</source>
        <translation>IP-A&amp;dresse kopieren</translation>
    </message>
    <message>
        <source>Copy &amp;MAC Address</source>
        <translation>&amp;MAC-Adresse kopieren</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
</context>
<context>
    <name>ModelTableNote</name>
    <message>
        <source>The model table %1 could not be read (damaged, or enciphered under another key).</source>
        <translation>Die Modelltabelle %1 konnte nicht gelesen werden (beschädigt oder mit einem anderen Schlüssel verschlüsselt).</translation>
    </message>
    <message>
        <source>The model table %1 is missing.</source>
        <translation>Die Modelltabelle %1 fehlt.</translation>
    </message>
    <message>
        <source> Without it no device can be listed. Looked for it in: %1.</source>
        <translation> Ohne sie kann kein Gerät aufgelistet werden. Gesucht in: %1.</translation>
    </message>
    <message>
        <source>%1 device(s) answered with a model that the model table does not know; they are not listed.</source>
        <translation>%1 Gerät(e) antworteten mit einem Modell, das die Modelltabelle nicht kennt; sie werden nicht aufgelistet.</translation>
    </message>
</context>
<context>
    <name>Outcome</name>
    <message>
        <source>Select Failed Devices</source>
        <translation>Fehlgeschlagene Geräte auswählen</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Erledigt</translation>
    </message>
    <message>
        <source>Refused here</source>
        <translation>Hier abgelehnt</translation>
    </message>
    <message>
        <source>Refused by the device</source>
        <translation>Vom Gerät abgelehnt</translation>
    </message>
    <message>
        <source>Not sent</source>
        <translation>Nicht gesendet</translation>
    </message>
    <message>
        <source>Interrupted</source>
        <translation>Unterbrochen</translation>
    </message>
    <message>
        <source>No answer</source>
        <translation>Keine Antwort</translation>
    </message>
    <message>
        <source>firmware written; the device has not answered since</source>
        <translation>Firmware geschrieben; das Gerät hat seitdem nicht geantwortet</translation>
    </message>
    <message>
        <source>password accepted</source>
        <translation>Passwort angenommen</translation>
    </message>
    <message>
        <source>logged in; a change was cut short and may have reached the device</source>
        <translation>angemeldet; eine Änderung wurde abgebrochen und hat das Gerät möglicherweise erreicht</translation>
    </message>
    <message>
        <source>logged in; nothing changed</source>
        <translation>angemeldet; nichts geändert</translation>
    </message>
    <message>
        <source>identification read; nothing written</source>
        <translation>Kennung gelesen; nichts geschrieben</translation>
    </message>
    <message>
        <source>address settings sent; not saved</source>
        <translation>Adresseinstellungen gesendet; nicht gespeichert</translation>
    </message>
    <message>
        <source>list sent; not saved</source>
        <translation>Liste gesendet; nicht gespeichert</translation>
    </message>
    <message>
        <source>list written; the device restarts</source>
        <translation>Liste geschrieben; das Gerät startet neu</translation>
    </message>
    <message>
        <source>settings saved; the device restarts</source>
        <translation>Einstellungen gespeichert; das Gerät startet neu</translation>
    </message>
    <message>
        <source>firmware written; restart wait cut short</source>
        <translation>Firmware geschrieben; Warten auf den Neustart abgebrochen</translation>
    </message>
    <message>
        <source>first part written; the second part was cut short</source>
        <translation>erster Teil geschrieben; der zweite Teil wurde abgebrochen</translation>
    </message>
    <message>
        <source>image written</source>
        <translation>Abbild geschrieben</translation>
    </message>
    <message>
        <source>the device refused the value</source>
        <translation>das Gerät hat den Wert abgelehnt</translation>
    </message>
</context>
<context>
    <name>ReportRows</name>
    <message>
        <source>Port number is invalid. Enter a number from 1 to 65535.</source>
        <translation>Die Portnummer ist ungültig. Geben Sie eine Zahl von 1 bis 65535 ein.</translation>
    </message>
</context>
<context>
    <name>SettingsBackupCommand</name>
    <message>
        <source>Back Up Settings</source>
        <translation>Einstellungen sichern</translation>
    </message>
    <message>
        <source>Settings files (*.json)</source>
        <translation>Einstellungsdateien (*.json)</translation>
    </message>
    <message>
        <source>it is not a regular file</source>
        <translation>Das ist keine reguläre Datei</translation>
    </message>
    <message>
        <source>The settings were not saved: a device could not be read.</source>
        <translation>Die Einstellungen wurden nicht gespeichert: Ein Gerät konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>The settings were not saved: %1: %2</source>
        <translation>Die Einstellungen wurden nicht gespeichert: %1: %2</translation>
    </message>
    <message>
        <source>The settings were not saved to %1: %2</source>
        <translation>Die Einstellungen wurden nicht in %1 gespeichert: %2</translation>
    </message>
    <message>
        <source>The settings of %1 device(s) were saved to %2.</source>
        <translation>Die Einstellungen von %1 Gerät(en) wurden in %2 gespeichert.</translation>
    </message>
    <message>
        <source>&amp;Back Up Settings...</source>
        <translation>Einstellungen &amp;sichern …</translation>
    </message>
    <message>
        <source>Save the settings of the selected devices to a settings file</source>
        <translation>Die Einstellungen der ausgewählten Geräte in einer Einstellungsdatei speichern</translation>
    </message>
</context>
<context>
    <name>SettingsRestoreCommand</name>
    <message>
        <source>&amp;Restore Settings...</source>
        <translation>Einstellungen &amp;wiederherstellen …</translation>
    </message>
    <message>
        <source>Apply a settings file to its devices after showing what would change</source>
        <translation>Eine Einstellungsdatei auf ihre Geräte anwenden, nachdem gezeigt wurde, was sich ändern würde</translation>
    </message>
    <message>
        <source>Restore Settings</source>
        <translation>Einstellungen wiederherstellen</translation>
    </message>
    <message>
        <source>Settings files (*.json)</source>
        <translation>Einstellungsdateien (*.json)</translation>
    </message>
    <message>
        <source>the file is larger than 4 MiB</source>
        <translation>die Datei ist größer als 4 MiB</translation>
    </message>
    <message>
        <source>(none)</source>
        <translation>(keine)</translation>
    </message>
    <message>
        <source>Applied and verified</source>
        <translation>Angewendet und geprüft</translation>
    </message>
    <message>
        <source>Unchanged</source>
        <translation>Unverändert</translation>
    </message>
    <message>
        <source>Rolled back</source>
        <translation>Zurückgesetzt</translation>
    </message>
    <message>
        <source>Not reached</source>
        <translation>Nicht erreicht</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <source>%1: not found: %2</source>
        <translation>%1: nicht gefunden: %2</translation>
    </message>
    <message>
        <source>%1: refused: %2</source>
        <translation>%1: abgelehnt: %2</translation>
    </message>
    <message>
        <source>The settings file %1 cannot be used: %2</source>
        <translation>Die Einstellungsdatei %1 kann nicht verwendet werden: %2</translation>
    </message>
    <message>
        <source>Searching for the devices of the file...</source>
        <translation>Die Geräte der Datei werden gesucht …</translation>
    </message>
    <message>
        <source>Restore Settings was cancelled; nothing was changed.</source>
        <translation>Das Wiederherstellen der Einstellungen wurde abgebrochen; nichts wurde geändert.</translation>
    </message>
    <message>
        <source>The devices could not be searched for: %1</source>
        <translation>Die Geräte konnten nicht gesucht werden: %1</translation>
    </message>
    <message>
        <source>Nothing would change: the devices hold the settings of the file.</source>
        <translation>Nichts würde sich ändern: Die Geräte haben die Einstellungen der Datei.</translation>
    </message>
    <message>
        <source>No change was made: the backup could not be written: %1</source>
        <translation>Nichts wurde geändert: Die Sicherung konnte nicht geschrieben werden: %1</translation>
    </message>
    <message>
        <source>Applying the settings...</source>
        <translation>Die Einstellungen werden angewendet …</translation>
    </message>
    <message>
        <source>The settings were restored.</source>
        <translation>Die Einstellungen wurden wiederhergestellt.</translation>
    </message>
    <message>
        <source>The settings were not restored on every device.</source>
        <translation>Die Einstellungen wurden nicht auf jedem Gerät wiederhergestellt.</translation>
    </message>
    <message>
        <source>Backup taken before the change: %1</source>
        <translation>Sicherung vor der Änderung: %1</translation>
    </message>
</context>
<context>
    <name>SettingsRestoreRun</name>
    <message>
        <source>Device %1 of %2 %3</source>
        <translation>Gerät %1 von %2 %3</translation>
    </message>
</context>
<context>
    <name>TFMain</name>
    <message>
        <source>Copy Rows</source>
        <translation>Zeilen kopieren</translation>
    </message>
    <message>
        <source>Copy &amp;Rows</source>
        <translation>Zeilen &amp;kopieren</translation>
    </message>
</context>
<context>
    <name>Theme</name>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>&amp;Theme</source>
        <translation>&amp;Farbschema</translation>
    </message>
    <message>
        <source>&amp;System</source>
        <translation>&amp;System</translation>
    </message>
    <message>
        <source>Follow the desktop&apos;s light or dark look</source>
        <translation>Dem hellen oder dunklen Aussehen der Arbeitsumgebung folgen</translation>
    </message>
    <message>
        <source>&amp;Light</source>
        <translation>&amp;Hell</translation>
    </message>
    <message>
        <source>Dark text on a light window</source>
        <translation>Dunkle Schrift auf hellem Fenster</translation>
    </message>
    <message>
        <source>&amp;Dark</source>
        <translation>&amp;Dunkel</translation>
    </message>
    <message>
        <source>Light text on a dark window</source>
        <translation>Helle Schrift auf dunklem Fenster</translation>
    </message>
</context>
<context>
    <name>results</name>
    <message>
        <source>success</source>
        <translation>erfolgreich</translation>
    </message>
    <message>
        <source>failed (unexpected or malformed reply)</source>
        <translation>fehlgeschlagen (unerwartete oder fehlerhafte Antwort)</translation>
    </message>
    <message>
        <source>no answer (timeout)</source>
        <translation>keine Antwort (Zeitüberschreitung)</translation>
    </message>
    <message>
        <source>network or socket error</source>
        <translation>Netzwerk- oder Socket-Fehler</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>abgebrochen</translation>
    </message>
    <message>
        <source>invalid argument or handle</source>
        <translation>ungültiges Argument oder Handle</translation>
    </message>
    <message>
        <source>file cannot be opened</source>
        <translation>Datei kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>the device reported an error</source>
        <translation>das Gerät hat einen Fehler gemeldet</translation>
    </message>
    <message>
        <source>refused by the device</source>
        <translation>vom Gerät abgelehnt</translation>
    </message>
    <message>
        <source>too many open devices</source>
        <translation>zu viele geöffnete Geräte</translation>
    </message>
    <message>
        <source>out of memory</source>
        <translation>kein Speicher mehr frei</translation>
    </message>
    <message>
        <source>not connected (no login)</source>
        <translation>nicht verbunden (keine Anmeldung)</translation>
    </message>
    <message>
        <source>password refused by the device</source>
        <translation>Passwort vom Gerät abgelehnt</translation>
    </message>
    <message>
        <source>firmware written; not answering yet</source>
        <translation>Firmware geschrieben; antwortet noch nicht</translation>
    </message>
</context>
<context>
    <name>sorvel::EmptySearchView</name>
    <message>
        <source>Search IP...</source>
        <translation>IP suchen …</translation>
    </message>
    <message>
        <source>Why no device was found</source>
        <translation>Warum kein Gerät gefunden wurde</translation>
    </message>
</context>
<context>
    <name>sorvel::HelpWindow</name>
    <message>
        <source> - Help</source>
        <translation> – Hilfe</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>Startseite</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>The help text of the window</source>
        <translation>Der Hilfetext des Fensters</translation>
    </message>
</context>
<context>
    <name>sorvel::LogWindow</name>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message>
        <source>MAC Address</source>
        <translation>MAC-Adresse</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP-Adresse</translation>
    </message>
    <message>
        <source>Step</source>
        <translation>Schritt</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Ergebnis</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Kopieren</translation>
    </message>
    <message>
        <source>All devices</source>
        <translation>Alle Geräte</translation>
    </message>
    <message>
        <source>&amp;Device:</source>
        <translation>&amp;Gerät:</translation>
    </message>
    <message>
        <source>Not written to a file: </source>
        <translation>Nicht in eine Datei geschrieben: </translation>
    </message>
    <message>
        <source>Kept in this window only (no log file).</source>
        <translation>Nur in diesem Fenster gehalten (keine Protokolldatei).</translation>
    </message>
    <message>
        <source>Also written to </source>
        <translation>Auch geschrieben nach </translation>
    </message>
    <message>
        <source>&amp;Log</source>
        <translation>&amp;Protokoll</translation>
    </message>
    <message>
        <source>What was sent to which device and what it answered</source>
        <translation>Was an welches Gerät gesendet wurde und was es antwortete</translation>
    </message>
    <message>
        <source>What was sent to which device and what it answered, newest last</source>
        <translation>Was an welches Gerät gesendet wurde und was es antwortete, das Neueste zuletzt</translation>
    </message>
    <message>
        <source>Log entries</source>
        <translation>Protokolleinträge</translation>
    </message>
    <message>
        <source>One row per step sent or answer received: time, model, MAC and IP address, step and result</source>
        <translation>Eine Zeile je gesendetem Schritt oder empfangener Antwort: Zeit, Modell, MAC- und IP-Adresse, Schritt und Ergebnis</translation>
    </message>
</context>
<context>
    <name>sorvel::RememberedDevices</name>
    <message>
        <source>A remembered device that did not answer its search at start. Forget Device removes it.</source>
        <translation>Ein gemerktes Gerät, das beim Start nicht auf seine Suche geantwortet hat. „Gerät vergessen“ entfernt es.</translation>
    </message>
    <message>
        <source>Fixed, not answering</source>
        <translation>Fest, antwortet nicht</translation>
    </message>
    <message>
        <source>Stop searching this device at start and take it off the list</source>
        <translation>Dieses Gerät beim Start nicht mehr suchen und aus der Liste nehmen</translation>
    </message>
    <message>
        <source>&amp;Forget Device</source>
        <translation>Gerät &amp;vergessen</translation>
    </message>
</context>
<context>
    <name>sorvel::SettingsPlanDialog</name>
    <message>
        <source>&amp;Apply</source>
        <translation>&amp;Anwenden</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Restore Settings</source>
        <translation>Einstellungen wiederherstellen</translation>
    </message>
    <message>
        <source>What the settings file would change on its devices; Apply sends the changes</source>
        <translation>Was die Einstellungsdatei auf ihren Geräten ändern würde; Anwenden sendet die Änderungen</translation>
    </message>
    <message>
        <source>Changes</source>
        <translation>Änderungen</translation>
    </message>
    <message>
        <source>One row per field that would change: device, field, value now, value after</source>
        <translation>Eine Zeile je Feld, das sich ändern würde: Gerät, Feld, jetziger Wert, künftiger Wert</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>Field</source>
        <translation>Feld</translation>
    </message>
    <message>
        <source>From</source>
        <translation>Von</translation>
    </message>
    <message>
        <source>To</source>
        <translation>Nach</translation>
    </message>
    <message>
        <source>Devices left out</source>
        <translation>Ausgelassene Geräte</translation>
    </message>
    <message>
        <source>The devices of the file that are not found or refuse a field, and why</source>
        <translation>Die Geräte der Datei, die nicht gefunden werden oder ein Feld ablehnen, und warum</translation>
    </message>
    <message>
        <source>Sends the changes to the devices</source>
        <translation>Sendet die Änderungen an die Geräte</translation>
    </message>
    <message>
        <source>Closes the plan; nothing is sent</source>
        <translation>Schließt den Plan; nichts wird gesendet</translation>
    </message>
    <message>
        <source>%1 device(s) would change. Apply the changes?</source>
        <translation>%1 Gerät(e) würden sich ändern. Die Änderungen anwenden?</translation>
    </message>
</context>
<context>
    <name>sorvel::TACLRuleForm</name>
    <message>
        <source>The device cannot hold this rule. A legacy device keeps only rules that apply to a port: tick at least one port.</source>
        <translation>Das Gerät kann diese Regel nicht speichern. Ein älteres Gerät behält nur Regeln, die für einen Port gelten: Haken Sie mindestens einen Port an.</translation>
    </message>
    <message>
        <source>The device cannot hold this rule. A legacy device keeps only enabled rules: tick Enabled.</source>
        <translation>Das Gerät kann diese Regel nicht speichern. Ein älteres Gerät behält nur aktivierte Regeln: Haken Sie „Aktiviert“ an.</translation>
    </message>
    <message>
        <source>Enabled</source>
        <translation>Aktiviert</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>ACL Rule</source>
        <translation>ACL-Regel</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nr.</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP-Adresse</translation>
    </message>
    <message>
        <source>Netmask</source>
        <translation>Netzmaske</translation>
    </message>
    <message>
        <source>Edits one rule of the accessible IP list: an address, its netmask and whether it applies</source>
        <translation>Bearbeitet eine Regel der Liste zugelassener IP-Adressen: eine Adresse, ihre Netzmaske und ob sie gilt</translation>
    </message>
    <message>
        <source>The address of a host, or the network address of a subnet</source>
        <translation>Die Adresse eines Rechners oder die Netzadresse eines Teilnetzes</translation>
    </message>
    <message>
        <source>The netmask of the rule: 255.255.255.255 for one host</source>
        <translation>Die Netzmaske der Regel: 255.255.255.255 für einen einzelnen Rechner</translation>
    </message>
    <message>
        <source>Ports</source>
        <translation>Ports</translation>
    </message>
    <message>
        <source>The serial ports the rule applies to</source>
        <translation>Die seriellen Ports, für die die Regel gilt</translation>
    </message>
    <message>
        <source>Port%1</source>
        <translation>Port %1</translation>
    </message>
</context>
<context>
    <name>sorvel::TAboutBox</name>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>The program&apos;s name, version and copyright</source>
        <translation>Name, Version und Copyright des Programms</translation>
    </message>
    <message>
        <source>Library: libvuve %1</source>
        <translation>Bibliothek: libvuve %1</translation>
    </message>
    <message>
        <source>License: MIT (see the LICENSE file shipped with the program)</source>
        <translation>Lizenz: MIT (siehe die mit dem Programm gelieferte Datei LICENSE)</translation>
    </message>
</context>
<context>
    <name>sorvel::TFAddip</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Add Sorvel</source>
        <translation>Sorvel hinzufügen</translation>
    </message>
    <message>
        <source>Input an Sorvel IP address</source>
        <translation>Geben Sie die IP-Adresse eines Sorvel ein</translation>
    </message>
    <message>
        <source>Searches one device by its IP address</source>
        <translation>Sucht ein Gerät über seine IP-Adresse</translation>
    </message>
    <message>
        <source>IP address</source>
        <translation>IP-Adresse</translation>
    </message>
    <message>
        <source>The address of the device to search</source>
        <translation>Die Adresse des zu suchenden Geräts</translation>
    </message>
</context>
<context>
    <name>sorvel::TFFilter</name>
    <message>
        <source>Add -&gt;</source>
        <translation>Hinzufügen -&gt;</translation>
    </message>
    <message>
        <source>&lt;- Remove</source>
        <translation>&lt;- Entfernen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Filter Setting</source>
        <translation>Filtereinstellung</translation>
    </message>
    <message>
        <source>Unfiltered Model</source>
        <translation>Ungefilterte Modelle</translation>
    </message>
    <message>
        <source>Filtered Model</source>
        <translation>Gefilterte Modelle</translation>
    </message>
    <message>
        <source>Chooses the models that the device list hides</source>
        <translation>Wählt die Modelle, die die Geräteliste ausblendet</translation>
    </message>
    <message>
        <source>Unfiltered models</source>
        <translation>Ungefilterte Modelle</translation>
    </message>
    <message>
        <source>The models the device list shows</source>
        <translation>Die Modelle, die die Geräteliste zeigt</translation>
    </message>
    <message>
        <source>Filtered models</source>
        <translation>Gefilterte Modelle</translation>
    </message>
    <message>
        <source>The models the device list hides</source>
        <translation>Die Modelle, die die Geräteliste ausblendet</translation>
    </message>
</context>
<context>
    <name>sorvel::TFLoadStat</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Processing</source>
        <translation>Verarbeitung</translation>
    </message>
    <message>
        <source>Stop the steps that have not run yet</source>
        <translation>Die noch nicht ausgeführten Schritte abbrechen</translation>
    </message>
    <message>
        <source>Please wait ...</source>
        <translation>Bitte warten …</translation>
    </message>
    <message>
        <source>Follows the steps sent to the devices; Cancel stops those not run yet</source>
        <translation>Verfolgt die an die Geräte gesendeten Schritte; „Abbrechen“ beendet die noch nicht ausgeführten</translation>
    </message>
    <message>
        <source>count: 100/100</source>
        <translation>Anzahl: 100/100</translation>
    </message>
</context>
<context>
    <name>sorvel::TFLocate</name>
    <message>
        <source>&amp;Stop</source>
        <translation>&amp;Stopp</translation>
    </message>
    <message>
        <source>Locate Sorvel</source>
        <translation>Sorvel orten</translation>
    </message>
    <message>
        <source>Locating...</source>
        <translation>Ortung läuft …</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP-Adresse</translation>
    </message>
    <message>
        <source>MAC Address</source>
        <translation>MAC-Adresse</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>Seriennummer</translation>
    </message>
    <message>
        <source>The selected device signals its location until Stop is pressed</source>
        <translation>Das ausgewählte Gerät zeigt seinen Standort an, bis „Stopp“ gedrückt wird</translation>
    </message>
</context>
<context>
    <name>sorvel::TFMain</name>
    <message>
        <source>&amp;Search</source>
        <translation>&amp;Suchen</translation>
    </message>
    <message>
        <source>Broadcast Search</source>
        <translation>Broadcast-Suche</translation>
    </message>
    <message>
        <source>Search &amp;IP</source>
        <translation>&amp;IP suchen</translation>
    </message>
    <message>
        <source>Search IP</source>
        <translation>IP suchen</translation>
    </message>
    <message>
        <source>&amp;IP Address Report</source>
        <translation>&amp;IP-Adressbericht</translation>
    </message>
    <message>
        <source>Locate Server</source>
        <translation>Server orten</translation>
    </message>
    <message>
        <source>&amp;Web</source>
        <translation>&amp;Web</translation>
    </message>
    <message>
        <source>Web Console</source>
        <translation>Webkonsole</translation>
    </message>
    <message>
        <source>Console(&amp;SSL)</source>
        <translation>Konsole (SS&amp;L)</translation>
    </message>
    <message>
        <source>Web Console (SSL)</source>
        <translation>Webkonsole (SSL)</translation>
    </message>
    <message>
        <source>&amp;Telnet</source>
        <translation>&amp;Telnet</translation>
    </message>
    <message>
        <source>Telnet Console</source>
        <translation>Telnet-Konsole</translation>
    </message>
    <message>
        <source>&amp;Assigin IP</source>
        <translation>IP &amp;zuweisen</translation>
    </message>
    <message>
        <source>Assign IP</source>
        <translation>IP zuweisen</translation>
    </message>
    <message>
        <source>&amp;Un-Lock</source>
        <translation>E&amp;ntsperren</translation>
    </message>
    <message>
        <source>Input Password to un-lock Sorvel.</source>
        <translation>Passwort eingeben, um das Sorvel zu entsperren.</translation>
    </message>
    <message>
        <source>U&amp;pgrade</source>
        <translation>&amp;Firmware aktualisieren</translation>
    </message>
    <message>
        <source>Upgrade Firmware</source>
        <translation>Firmware aktualisieren</translation>
    </message>
    <message>
        <source>Configure ACL</source>
        <translation>ACL konfigurieren</translation>
    </message>
    <message>
        <source>&amp;Exit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Go</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>F&amp;unction</source>
        <translation>F&amp;unktion</translation>
    </message>
    <message>
        <source>&amp;Locate</source>
        <translation>&amp;Orten</translation>
    </message>
    <message>
        <source>Locate Sorvel</source>
        <translation>Sorvel orten</translation>
    </message>
    <message>
        <source>&amp;Telnet (LAN)</source>
        <translation>&amp;Telnet (LAN)</translation>
    </message>
    <message>
        <source>T&amp;elnet (WAN)</source>
        <translation>T&amp;elnet (WAN)</translation>
    </message>
    <message>
        <source>&amp;Assign IP</source>
        <translation>IP &amp;zuweisen</translation>
    </message>
    <message>
        <source>&amp;Options</source>
        <translation>O&amp;ptionen</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Tool Bar</source>
        <translation>Werkzeugleiste</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>Locate</source>
        <translation>Orten</translation>
    </message>
    <message>
        <source>Web</source>
        <translation>Web</translation>
    </message>
    <message>
        <source>Telnet</source>
        <translation>Telnet</translation>
    </message>
    <message>
        <source>Un-Lock</source>
        <translation>Entsperren</translation>
    </message>
    <message>
        <source>Upgrade</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Not loaded</source>
        <translation>Nicht geladen</translation>
    </message>
    <message>
        <source>The configuration could not be read: %1</source>
        <translation>Die Konfiguration konnte nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>Fixed</source>
        <translation>Fest</translation>
    </message>
    <message>
        <source>Function</source>
        <translation>Funktion</translation>
    </message>
    <message>
        <source>IP Address Report</source>
        <translation>IP-Adressbericht</translation>
    </message>
    <message>
        <source>Items</source>
        <translation>Einträge</translation>
    </message>
    <message>
        <source>Search Result - 0 Sorvel(s)</source>
        <translation>Suchergebnis - 0 Sorvel</translation>
    </message>
    <message>
        <source>HTML Help not loaded</source>
        <translation>HTML-Hilfe nicht geladen</translation>
    </message>
    <message>
        <source>IP Address Report - Running - Port:</source>
        <translation>IP-Adressbericht – läuft – Port:</translation>
    </message>
    <message>
        <source>IP Address Report - Stopped - Port:</source>
        <translation>IP-Adressbericht – angehalten – Port:</translation>
    </message>
    <message>
        <source>Functions</source>
        <translation>Funktionen</translation>
    </message>
    <message>
        <source>Switches between the device search and the IP Address Report</source>
        <translation>Wechselt zwischen der Gerätesuche und dem IP-Adressbericht</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>Geräte</translation>
    </message>
    <message>
        <source>The devices found, one row each: model, MAC address, LAN and WAN IP and status</source>
        <translation>Die gefundenen Geräte, je eine Zeile: Modell, MAC-Adresse, LAN- und WAN-IP und Status</translation>
    </message>
    <message>
        <source>IP Address Reports</source>
        <translation>IP-Adressberichte</translation>
    </message>
    <message>
        <source>The devices that sent an IP Address Report, one row each</source>
        <translation>Die Geräte, die einen IP-Adressbericht gesendet haben, je eine Zeile</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>Co&amp;nsole (SSL)</source>
        <translation>Konsole (SS&amp;L)</translation>
    </message>
    <message>
        <source>&amp;Configure ACL</source>
        <translation>&amp;ACL konfigurieren</translation>
    </message>
    <message>
        <source>&amp;Filter</source>
        <translation>Filte&amp;r</translation>
    </message>
    <message>
        <source>&amp;Settings</source>
        <translation>&amp;Einstellungen</translation>
    </message>
    <message>
        <source>&amp;Go</source>
        <translation>&amp;Start</translation>
    </message>
    <message>
        <source>S&amp;top</source>
        <translation>S&amp;topp</translation>
    </message>
    <message>
        <source>&amp;Clear</source>
        <translation>&amp;Leeren</translation>
    </message>
    <message>
        <source>&amp;FAQ</source>
        <translation>&amp;Häufige Fragen</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>Ü&amp;ber</translation>
    </message>
    <message>
        <source>&amp;LAN IP</source>
        <translation>&amp;LAN-IP</translation>
    </message>
    <message>
        <source>&amp;WAN IP</source>
        <translation>&amp;WAN-IP</translation>
    </message>
    <message>
        <source>IP Address Report - %1 %2</source>
        <translation>IP-Adressbericht - %1 %2</translation>
    </message>
    <message>
        <source>, %1 not matching &quot;%2&quot;</source>
        <translation>, %1 ohne Treffer für „%2“</translation>
    </message>
    <message>
        <source>, searching: %1 found so far</source>
        <translation>, Suche läuft: bisher %1 gefunden</translation>
    </message>
    <message>
        <source>Filter: model, MAC, address, firmware or status</source>
        <translation>Filter: Modell, MAC, Adresse, Firmware oder Status</translation>
    </message>
    <message>
        <source>Shows only the rows that hold every word typed here</source>
        <translation>Zeigt nur die Zeilen, die jedes hier eingegebene Wort enthalten</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>Firmware</translation>
    </message>
</context>
<context>
    <name>sorvel::TFOption</name>
    <message>
        <source>Search remembered devices at start</source>
        <translation>Gemerkte Geräte beim Start suchen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Search Option</source>
        <translation>Suchoptionen</translation>
    </message>
    <message>
        <source>Retry count :</source>
        <translation>Anzahl der Wiederholungen:</translation>
    </message>
    <message>
        <source>Timeout for each retry(ms): </source>
        <translation>Wartezeit je Wiederholung (ms): </translation>
    </message>
    <message>
        <source>Devices at once :</source>
        <translation>Geräte gleichzeitig:</translation>
    </message>
    <message>
        <source>How many devices a command works on at the same time</source>
        <translation>Auf wie vielen Geräten ein Befehl gleichzeitig arbeitet</translation>
    </message>
    <message>
        <source>Devices found by Search IP are remembered and searched again by address at start</source>
        <translation>Mit „IP suchen“ gefundene Geräte werden gemerkt und beim Start erneut über ihre Adresse gesucht</translation>
    </message>
    <message>
        <source>How often and how long a broadcast search asks, and how many devices a command works on at once</source>
        <translation>Wie oft und wie lange eine Broadcast-Suche fragt und auf wie vielen Geräten ein Befehl gleichzeitig arbeitet</translation>
    </message>
    <message>
        <source>Retry count</source>
        <translation>Anzahl der Wiederholungen</translation>
    </message>
    <message>
        <source>How often the search asks again, from 0 to 10</source>
        <translation>Wie oft die Suche erneut fragt, von 0 bis 10</translation>
    </message>
    <message>
        <source>Timeout for each retry (ms)</source>
        <translation>Wartezeit je Wiederholung (ms)</translation>
    </message>
    <message>
        <source>How long each retry waits for answers, from 0 to 30000 ms</source>
        <translation>Wie lange jede Wiederholung auf Antworten wartet, von 0 bis 30000 ms</translation>
    </message>
    <message>
        <source>Devices at once</source>
        <translation>Geräte gleichzeitig</translation>
    </message>
    <message>
        <source>%1 takes a whole number from %2 to %3.</source>
        <translation>Für „%1“ ist eine ganze Zahl von %2 bis %3 erlaubt.</translation>
    </message>
</context>
<context>
    <name>sorvel::TFSearch</name>
    <message>
        <source>Searching for Sorvel...</source>
        <translation>Suche nach Sorvel …</translation>
    </message>
    <message>
        <source>&amp;Stop</source>
        <translation>&amp;Stopp</translation>
    </message>
    <message>
        <source>Searching</source>
        <translation>Suche</translation>
    </message>
    <message>
        <source>Counts the devices that answer the search; Stop ends it</source>
        <translation>Zählt die Geräte, die auf die Suche antworten; „Stopp“ beendet sie</translation>
    </message>
    <message>
        <source>Devices found</source>
        <translation>Gefundene Geräte</translation>
    </message>
    <message>
        <source>The devices that answered so far</source>
        <translation>Die Geräte, die bisher geantwortet haben</translation>
    </message>
</context>
<context>
    <name>sorvel::TFUpgrade</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Durchsuchen</translation>
    </message>
    <message>
        <source>Upgrade file</source>
        <translation>Firmware-Datei</translation>
    </message>
    <message>
        <source>File path:</source>
        <translation>Dateipfad:</translation>
    </message>
    <message>
        <source>Select file</source>
        <translation>Datei auswählen</translation>
    </message>
    <message>
        <source>Chooses the firmware file sent to the selected devices</source>
        <translation>Wählt die Firmware-Datei, die an die ausgewählten Geräte gesendet wird</translation>
    </message>
    <message>
        <source>Firmware (*.rom *.frm)</source>
        <translation>Firmware (*.rom *.frm)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Type or paste a path, or choose Browse</source>
        <translation>Pfad eingeben oder einfügen</translation>
    </message>
    <message>
        <source>No file was given.</source>
        <translation>Es wurde keine Datei angegeben.</translation>
    </message>
    <message>
        <source>There is no file %1.</source>
        <translation>Die Datei %1 existiert nicht.</translation>
    </message>
    <message>
        <source>%1 is not a file (a folder or a device).</source>
        <translation>%1 ist keine Datei (sondern ein Ordner oder ein Gerät).</translation>
    </message>
    <message>
        <source>%1 cannot be read: permission denied.</source>
        <translation>%1 kann nicht gelesen werden: Zugriff verweigert.</translation>
    </message>
    <message>
        <source>%1 is empty: it holds no firmware.</source>
        <translation>%1 ist leer: Die Datei enthält keine Firmware.</translation>
    </message>
    <message>
        <source>%1 is not an image for this model: the %2 takes a two-part firmware image.</source>
        <translation>%1 ist kein Abbild für dieses Modell: Das Modell %2 nimmt ein zweiteiliges Firmware-Abbild.</translation>
    </message>
    <message>
        <source>%1 has the wrong size: the parts its image header names reach past its end (%2).</source>
        <translation>%1 hat die falsche Größe: Die Teile, die sein Abbild-Kopf nennt, reichen über sein Ende hinaus (%2).</translation>
    </message>
    <message>
        <source>%1 is not an image for this model: it is made for another firmware than the selected devices run.</source>
        <translation>%1 ist kein Abbild für dieses Modell: Es ist für eine andere Firmware gemacht, als die ausgewählten Geräte ausführen.</translation>
    </message>
    <message>
        <source>Size: %1; changed %2</source>
        <translation>Größe: %1; geändert am %2</translation>
    </message>
    <message>
        <source>Firmware file</source>
        <translation>Firmware-Datei</translation>
    </message>
    <message>
        <source>The path of the file sent to the selected devices</source>
        <translation>Der Pfad der Datei, die an die ausgewählten Geräte gesendet wird</translation>
    </message>
</context>
<context>
    <name>sorvel::TVkACLForm</name>
    <message>
        <source>A legacy device&apos;s list is always on: it has no switch.</source>
        <translation>Die Liste eines älteren Geräts ist immer eingeschaltet: Sie hat keinen Schalter.</translation>
    </message>
    <message>
        <source>Add Rule</source>
        <translation>Regel hinzufügen</translation>
    </message>
    <message>
        <source>Remove Rule</source>
        <translation>Regel entfernen</translation>
    </message>
    <message>
        <source>&amp;View Rule</source>
        <translation>Regel an&amp;zeigen</translation>
    </message>
    <message>
        <source>Add This Host</source>
        <translation>Diesen Rechner hinzufügen</translation>
    </message>
    <message>
        <source>Remove All</source>
        <translation>Alle entfernen</translation>
    </message>
    <message>
        <source>Enable the accessible IP list</source>
        <translation>Liste der zugelassenen IP-Adressen aktivieren</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>&amp;Modify Rule</source>
        <translation>Regel ä&amp;ndern</translation>
    </message>
    <message>
        <source>&amp;View Enabled</source>
        <translation>&amp;Aktivierte zeigen</translation>
    </message>
    <message>
        <source>Access Control List (ACL) / Accessible IP Setting</source>
        <translation>Zugriffssteuerungsliste (ACL) / Zugelassene IP-Adressen</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message>
        <source>IP Address:</source>
        <translation>IP-Adresse:</translation>
    </message>
    <message>
        <source>Edits the list of IP addresses that may reach the device</source>
        <translation>Bearbeitet die Liste der IP-Adressen, die das Gerät erreichen dürfen</translation>
    </message>
    <message>
        <source>Rules</source>
        <translation>Regeln</translation>
    </message>
    <message>
        <source>The rules of the accessible IP list, each enabled or not</source>
        <translation>Die Regeln der Liste zugelassener IP-Adressen, jeweils aktiviert oder nicht</translation>
    </message>
</context>
<context>
    <name>sorvel::Tm_assign_ip</name>
    <message>
        <source>Static IP Address</source>
        <translation>Statische IP-Adresse</translation>
    </message>
    <message>
        <source>DHCP for All</source>
        <translation>DHCP für alle</translation>
    </message>
    <message>
        <source>Assign IP Sequentially</source>
        <translation>IP fortlaufend zuweisen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Assign IP address</source>
        <translation>IP-Adresse zuweisen</translation>
    </message>
    <message>
        <source>Sets static addresses or DHCP for the selected devices</source>
        <translation>Legt statische Adressen oder DHCP für die ausgewählten Geräte fest</translation>
    </message>
    <message>
        <source>Addresses</source>
        <translation>Adressen</translation>
    </message>
    <message>
        <source>One row per selected device: model, MAC address and the IP address, netmask and gateway to set</source>
        <translation>Eine Zeile je ausgewähltem Gerät: Modell, MAC-Adresse und die zu setzende IP-Adresse, Netzmaske und das Gateway</translation>
    </message>
</context>
<context>
    <name>sorvel::Tm_iploc_form</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Auto IP Report Settings</source>
        <translation>Einstellungen des automatischen IP-Berichts</translation>
    </message>
    <message>
        <source>Local UDP Listen Port</source>
        <translation>Lokaler UDP-Empfangsport</translation>
    </message>
    <message>
        <source>Sets the UDP port on which this computer receives IP Address Reports</source>
        <translation>Legt den UDP-Port fest, auf dem dieser Rechner IP-Adressberichte empfängt</translation>
    </message>
    <message>
        <source>A port number from 1 to 65535</source>
        <translation>Eine Portnummer von 1 bis 65535</translation>
    </message>
</context>
<context>
    <name>sorvel::Tm_pass_form</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Enter password</source>
        <translation>Passwort eingeben</translation>
    </message>
    <message>
        <source>Sends a password to the selected protected devices</source>
        <translation>Sendet ein Passwort an die ausgewählten geschützten Geräte</translation>
    </message>
    <message>
        <source>The password of the selected devices: at most 16 bytes of UTF-8</source>
        <translation>Das Passwort der ausgewählten Geräte: höchstens 16 Byte UTF-8</translation>
    </message>
</context>
<context>
    <name>sorvel::Tm_status_form</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Upgrade Process</source>
        <translation>Firmware-Aktualisierung</translation>
    </message>
    <message>
        <source>Processing, please wait.</source>
        <translation>Verarbeitung läuft, bitte warten.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Follows the firmware upgrade of each selected device</source>
        <translation>Verfolgt die Firmware-Aktualisierung jedes ausgewählten Geräts</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>Geräte</translation>
    </message>
    <message>
        <source>The upgrade state of each selected device</source>
        <translation>Der Aktualisierungsstand jedes ausgewählten Geräts</translation>
    </message>
</context>
<context>
    <name>strings</name>
    <message>
        <source>No</source>
        <translation>Nr.</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message>
        <source>MAC Address</source>
        <translation>MAC-Adresse</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP-Adresse</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Sorvel(s)</source>
        <translation>Sorvel</translation>
    </message>
    <message>
        <source>Search Result</source>
        <translation>Suchergebnis</translation>
    </message>
    <message>
        <source>Count</source>
        <translation>Anzahl</translation>
    </message>
    <message>
        <source>Netmask</source>
        <translation>Netzmaske</translation>
    </message>
    <message>
        <source>Gateway</source>
        <translation>Gateway</translation>
    </message>
    <message>
        <source>Enabled</source>
        <translation>Aktiviert</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>Deaktiviert</translation>
    </message>
    <message>
        <source>Port mask</source>
        <translation>Portmaske</translation>
    </message>
    <message>
        <source>Process Fail.</source>
        <translation>Vorgang fehlgeschlagen.</translation>
    </message>
    <message>
        <source>ACL Item is duplicated.</source>
        <translation>Der ACL-Eintrag ist doppelt vorhanden.</translation>
    </message>
    <message>
        <source>ACL Item list is full.</source>
        <translation>Die ACL-Liste ist voll.</translation>
    </message>
    <message>
        <source>The file telnet.exe is not found.</source>
        <translation>Die Datei telnet.exe wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>Telnet process failed, please see FAQ to solve this problem.</source>
        <translation>Der Telnet-Prozess ist fehlgeschlagen; eine Lösung finden Sie in den häufigen Fragen.</translation>
    </message>
    <message>
        <source>System Sockets Error!</source>
        <translation>Fehler der System-Sockets!</translation>
    </message>
    <message>
        <source>Invalid IP Address.</source>
        <translation>Ungültige IP-Adresse.</translation>
    </message>
    <message>
        <source>Specified Sorvel not Found.</source>
        <translation>Das angegebene Sorvel wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>This function only supports one Sorvel selected each time.</source>
        <translation>Diese Funktion arbeitet jeweils nur mit einem ausgewählten Sorvel.</translation>
    </message>
    <message>
        <source>Process Abort.</source>
        <translation>Vorgang abgebrochen.</translation>
    </message>
    <message>
        <source>Duplicate Sorvel IPs detected. Please make sure the Sorvel IP Address is unique.</source>
        <translation>Doppelte Sorvel-IP-Adressen erkannt. Bitte stellen Sie sicher, dass jede Sorvel-IP-Adresse eindeutig ist.</translation>
    </message>
    <message>
        <source>Assign IP Fail.</source>
        <translation>IP-Zuweisung fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Sorvel is password protected. Please [Un-Lock] first.</source>
        <translation>Das Sorvel ist passwortgeschützt. Bitte zuerst [Entsperren].</translation>
    </message>
    <message>
        <source>Configuration is applied ok.</source>
        <translation>Die Konfiguration wurde übernommen.</translation>
    </message>
    <message>
        <source>Please select the same Sorvel Model.</source>
        <translation>Bitte wählen Sie Sorvel desselben Modells.</translation>
    </message>
    <message>
        <source>Un-Lock OK.</source>
        <translation>Entsperren erfolgreich.</translation>
    </message>
    <message>
        <source>Un-Lock Fail.</source>
        <translation>Entsperren fehlgeschlagen.</translation>
    </message>
    <message>
        <source>This model doesn&apos;t support this function.</source>
        <translation>Dieses Modell unterstützt diese Funktion nicht.</translation>
    </message>
    <message>
        <source>Invalid Number.</source>
        <translation>Ungültige Zahl.</translation>
    </message>
    <message>
        <source>The LAN IP field is empty or invalid.</source>
        <translation>Das Feld LAN-IP ist leer oder ungültig.</translation>
    </message>
    <message>
        <source>The WAN IP field is empty or invalid.</source>
        <translation>Das Feld WAN-IP ist leer oder ungültig.</translation>
    </message>
    <message>
        <source>Invalid Netmask.</source>
        <translation>Ungültige Netzmaske.</translation>
    </message>
    <message>
        <source>Product Name: </source>
        <translation>Produktname: </translation>
    </message>
    <message>
        <source>Version: </source>
        <translation>Version: </translation>
    </message>
    <message>
        <source>Copyright: </source>
        <translation>Copyright: </translation>
    </message>
    <message>
        <source>Signal Level</source>
        <translation>Signalstärke</translation>
    </message>
    <message>
        <source>RSSI</source>
        <translation>RSSI</translation>
    </message>
    <message>
        <source>Previous Time</source>
        <translation>Vorherige Zeit</translation>
    </message>
    <message>
        <source>Last Time</source>
        <translation>Letzte Zeit</translation>
    </message>
    <message>
        <source>The IP Address Report can not go. The UDP port might be opened by another application.</source>
        <translation>Der IP-Adressbericht kann nicht starten. Der UDP-Port ist möglicherweise von einer anderen Anwendung belegt.</translation>
    </message>
    <message>
        <source>Server Name</source>
        <translation>Servername</translation>
    </message>
    <message>
        <source>LAN MAC Address</source>
        <translation>LAN-MAC-Adresse</translation>
    </message>
    <message>
        <source>LAN IP</source>
        <translation>LAN-IP</translation>
    </message>
    <message>
        <source>WAN IP</source>
        <translation>WAN-IP</translation>
    </message>
    <message>
        <source>AutoIpReport</source>
        <translation>AutoIpReport</translation>
    </message>
    <message>
        <source>Warning: Only static IP address is allowed for LAN IP of Sorvel 7310/7320.</source>
        <translation>Warnung: Für die LAN-IP des Sorvel 7310/7320 ist nur eine statische IP-Adresse erlaubt.</translation>
    </message>
    <message>
        <source>is LAN Interface can&apos;t be assigned any value to gateway.</source>
        <translation>ist eine LAN-Schnittstelle; ihr kann kein Gateway zugewiesen werden.</translation>
    </message>
    <message>
        <source>Sorvel Search Utility</source>
        <translation>Sorvel-Suchprogramm</translation>
    </message>
    <message>
        <source>Found %d Sorvel(s), %d second(s) left.</source>
        <translation>%d Sorvel gefunden, noch %d Sekunde(n).</translation>
    </message>
</context>
</TS>
