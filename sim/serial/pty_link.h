// A symbolic link to a pseudo-terminal's slave under a name that stays the same from run to
// run, so that a program on the other end need not be told a new /dev/pts path each time.
#pragma once

#include <string>

namespace panelsim {

class PtyLink {
  public:
    // Makes link point to target (a /dev/pts path). A link left behind by an earlier run (a
    // symbolic link into /dev/pts whose pty is gone) is replaced; anything else at that name
    // is refused with a SerialError.
    PtyLink(std::string link, std::string target);
    // Removes the link, if it still points to our pty.
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    const std::string& path() const { return link_; }

  private:
    std::string link_;
    std::string target_;
};

} // namespace panelsim
