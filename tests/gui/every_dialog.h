// Every dialog of the window, made over a window harness: the one list that
// the tests walking each dialog (accessible names, the keyboard, the
// translation) share, so that a new dialog is added in one place.
#pragma once
#include <QDialog>
#include <QtTest>
#include <functional>
#include <memory>

#include "about_box.h"
#include "acl_dialog.h"
#include "acl_rule_dialog.h"
#include "addip_dialog.h"
#include "assignip_dialog.h"
#include "batch.h"
#include "fake_api.h"
#include "filter_dialog.h"
#include "gui_harness.h"
#include "iploc_form.h"
#include "load_stat_dialog.h"
#include "locate_dialog.h"
#include "log_window.h"
#include "op_log.h"
#include "option_dialog.h"
#include "pass_dialog.h"
#include "search_dialog.h"
#include "settings_plan_dialog.h"
#include "upgrade_file_dialog.h"
#include "upgrade_status_dialog.h"

namespace sorvel::test {

using DialogMaker = std::function<QDialog *(WindowHarness &)>;

// What the dialogs hold on to while they are shown; the test owns it, and
// the rows read its members when they run (the interface is made per test).
struct DialogNeeds {
    std::unique_ptr<FakeApi> api;
    std::unique_ptr<JobBatch> batch;   // the upgrade status dialog's; reset before the list goes
    int check = 0;
    int option_result = 0;
};

} // namespace sorvel::test

Q_DECLARE_METATYPE(sorvel::test::DialogMaker)

namespace sorvel::test {

// Adds a row per dialog to the current data table, whose column "make"
// holds DialogMaker.
inline void add_dialog_rows(DialogNeeds &n)
{
    auto row = [](const char *name, DialogMaker make) { QTest::newRow(name) << make; };
    row("Options", [&n](WindowHarness &h) { return new TFOption(n.option_result, h.win.get()); });
    row("Search IP", [](WindowHarness &h) { return new TFAddip(h.win.get()); });
    row("Filter", [](WindowHarness &h) { return new TFFilter(h.win.get()); });
    row("Progress", [](WindowHarness &h) { return new TFLoadStat(h.win.get()); });
    row("Password", [](WindowHarness &h) { return new Tm_pass_form(h.win.get()); });
    row("Upgrade file", [](WindowHarness &h) { return new TFUpgrade(h.win.get()); });
    row("Report settings", [](WindowHarness &h) { return new Tm_iploc_form(h.win.get()); });
    row("ACL rule", [](WindowHarness &h) { return new TACLRuleForm(h.win.get()); });
    row("About", [](WindowHarness &h) { return new TAboutBox(h.win.get()); });
    row("Restore plan", [](WindowHarness &h) {
        auto *d = new SettingsPlanDialog(h.win.get());
        d->show_plan({{QStringLiteral("02:5E:7A:00:00:0A (192.0.2.10)"), QStringLiteral("gateway"),
                       QStringLiteral("192.0.2.1"), QStringLiteral("192.0.2.254")}},
                     {QStringLiteral("02:5E:7A:00:00:0B: not found")});
        return d;
    });
    row("Search", [&n](WindowHarness &h) { return new TFSearch(*h.list, *n.api, h.win.get()); });
    row("Locate", [&n](WindowHarness &h) {
        return new TFLocate(*h.list->ds_device_at(0), *n.api, h.win.get());
    });
    row("ACL", [&n](WindowHarness &h) {
        return new TVkACLForm(*h.list->ds_device_at(0), *n.api, h.win.get());
    });
    row("Assign IP", [&n](WindowHarness &h) {
        return new Tm_assign_ip(*h.list, *n.api, {0}, n.check, h.win.get());
    });
    row("Log", [](WindowHarness &h) { return new LogWindow(op_log(), h.win.get()); });
    row("Upgrade status", [&n](WindowHarness &h) {
        n.batch = std::make_unique<JobBatch>(*h.list);
        return new Tm_status_form(*h.list, *n.api, *n.batch, h.win.get());
    });
}

} // namespace sorvel::test
