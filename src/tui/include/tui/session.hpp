// The terminal as the program holds it for its run: raw mode, the alternate screen, mouse
// reporting and the diffing terminal that draws on it, all put back once however the run ends.
#pragma once

#include <optional>

#include "tui/terminal.hpp"

namespace tickdeck::tui {

class TerminalSession {
public:
    // Requires standard input and standard output to be terminals (std::system_error naming
    // the one that is not, with nothing changed); installs the restore handlers; enables raw
    // mode, enters the alternate screen and turns mouse reporting on; creates the terminal
    // over standard output. A failure part-way restores what was changed before it is thrown.
    TerminalSession();
    // Restores the terminal unless restore() did (failures ignored: nothing is left to tell).
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Raw mode off, full screen left, cursor shown: restore_terminal, which the signal
    // handlers run too. Every step is tried; the first failure is thrown as std::system_error.
    void restore();

    Terminal& terminal() { return *terminal_; }

private:
    std::optional<Terminal> terminal_;
};

}  // namespace tickdeck::tui
