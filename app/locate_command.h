// Locate: switches the device's signal on, shows TFLocate until the user
// presses Stop, and switches the signal off. Each switch runs as one step in
// a progress dialog that gets 300 ms; the window's event loop keeps running
// meanwhile, and a step that has not finished by then is cancelled.
#pragma once
#include <cstdint>
#include <functional>

#include "window_context.h"

namespace sorvel {

class LocateCommand : public WindowCommand {
public:
    using WindowCommand::WindowCommand;

    void run();

private:
    void switch_signal(int32_t index, uint32_t value, std::function<void()> next);
};

} // namespace sorvel
