// A fresh pseudo-terminal: the master for us, the slave's path for the program at the other
// end. We hold the slave open too, set raw (no echo, CR kept as CR), so the line stays up
// while programs come and go at the other end.
#pragma once

#include <string>

#include "sim/serial/fd_io.h"

namespace panelsim {

class PseudoTerminal {
  public:
    // Throws SerialError when the system has no pseudo-terminal to give.
    PseudoTerminal();

    int master() const { return master_.get(); } // non-blocking
    int slave() const { return slave_.get(); }   // our own hold on the slave
    const std::string& slavePath() const { return slavePath_; }

  private:
    FileDescriptor master_;
    FileDescriptor slave_;
    std::string slavePath_;
};

} // namespace panelsim
