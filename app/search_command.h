// The search commands: Search (broadcast), Search IP and Options. Each runs
// as a chain of modal dialogs opened one after the other; the window's event
// loop keeps running while the workers search and load.
#pragma once
#include <cstdint>
#include <functional>

#include "window_context.h"

namespace sorvel {

class SearchCommand : public WindowCommand {
public:
    using WindowCommand::WindowCommand;

    void broadcast();   // Search
    void by_ip();       // Search IP
    void options();     // Options
    // The broadcast search with its follow-up (configuration loading, merge,
    // duplicate warning, rebuild); commands that end with a new search call
    // it and get `then` run at its end.
    void run_broadcast_search(std::function<void()> then = {});
    // Searches one address as Search IP does, without its "not found"
    // message, inside a command that is already running; a device found is
    // loaded and merged as "Fixed". `done` gets whether one answered.
    void search_address_quietly(uint32_t ip, std::function<void(bool found)> done);

    int m_option_result = 0;   // 0 rejected, 1 accepted, 2 cancelled

private:
    void run_search(uint32_t ip, std::function<void()> next);
    void load_found_configuration(std::function<void()> next);
    void finish_search(int fixed);
    // After a search that found nothing: why, when the model table or the
    // devices' models explain it.
    void note_empty_search();

    int m_found_shown = 0;   // the last count the search dialog showed
};

} // namespace sorvel
