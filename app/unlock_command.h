// Un-Lock: logs in to every selected device with the typed password and out
// again, so that protected devices remember it.
#pragma once
#include "window_context.h"

namespace sorvel {

class UnlockCommand : public WindowCommand {
public:
    using WindowCommand::WindowCommand;

    void run();
};

} // namespace sorvel
