// Helpers of the window tests that run the real library against simulated
// devices on loopback: a framed device, the simulator start that skips the
// test where the addresses cannot be bound, and the window search of each
// device by address.
#pragma once
#include <QCoreApplication>
#include <QEvent>
#include <QtTest>
#include <vector>

#include "devsim.h"
#include "gui_harness.h"

namespace sorvel::test {

#define START_SIM(sim)                                                                     \
    do {                                                                                   \
        try {                                                                              \
            (sim).start();                                                                 \
        } catch (const std::exception &e) {                                                \
            QSKIP(e.what());                                                               \
        }                                                                                  \
    } while (0)

// A framed device answering in the 40-byte form; range goes into the fourth
// byte of both MAC addresses so that each test file has its own.
inline devsim::DeviceConfig framed_device(const char *address, uint32_t id, uint16_t model,
                                          uint8_t range, uint8_t mac_last)
{
    devsim::DeviceConfig c;
    c.generation = devsim::Generation::framed;
    c.address = address;
    c.id = id;
    c.model = model;
    c.mac1 = {0x02, 0x5E, 0x7A, range, 0x00, mac_last};
    c.mac2 = {0x02, 0x5E, 0x7A, range, 0x01, mac_last};
    c.reply_form = 40;
    return c;
}

// A command's progress dialog is deleted after the command has ended, and
// deleting it cancels its devices: let that happen before the next command
// queues steps on the same devices.
inline void settle_dialogs() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Searches each address by IP with short passes (loopback devices answer at
// once); the rows follow the order given.
inline bool search_each(WindowHarness &h, const std::vector<const char *> &addresses)
{
    for (const char *a : addresses) {
        if (!h.search_ip(QString::fromLatin1(a)))
            return false;
    }
    settle_dialogs();
    return true;
}

} // namespace sorvel::test
