// Filter: chooses the models whose devices the list hides.
#pragma once
#include "window_context.h"

namespace sorvel {

class FilterCommand : public WindowCommand {
public:
    using WindowCommand::WindowCommand;

    void run();
};

} // namespace sorvel
