// The platform loop's widget calls served by the image's own framework (its RAM_ functions,
// found by symbol): the loop runs the image's queue processing and pointer entry as guest
// calls, and the queue state is read from the image's globals.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sim/board/guest.h"

namespace panelsim {

class Board;

class ImageWidgetCalls {
  public:
    // Throws std::runtime_error naming the first RAM_ function or queue variable the image
    // lacks.
    explicit ImageWidgetCalls(Board& board);

    // Service-table slot name -> the image's implementation, for all fourteen widget slots.
    const std::map<std::string, GuestAddress>& slotEntries() const { return entries_; }

    // WidgetMessageQueueProcess, run on the image's queue.
    void processQueue();
    // WidgetPointerMessage; returns the add's result.
    std::int32_t pointer(std::uint32_t message, std::uint32_t x, std::uint32_t y);

    unsigned queueLength();
    std::uint32_t pendingCheckIo();
    // Runs of the registered null-widget procedure.
    std::uint64_t checkIoRuns() const { return checkIoRuns_; }

  private:
    void watchNullProcedure();

    Board& board_;
    std::map<std::string, GuestAddress> entries_;
    GuestAddress read_ = 0;
    GuestAddress write_ = 0;
    GuestAddress toCheckIo_ = 0;
    GuestAddress nullProcedureSlot_ = 0;
    GuestAddress watched_ = 0;
    std::uint64_t checkIoRuns_ = 0;
};

} // namespace panelsim
