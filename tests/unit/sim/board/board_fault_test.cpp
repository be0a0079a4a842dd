// Guest faults stop the run with a report; the host never crashes on them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "board_fixture.h"

using namespace panelsim;
using board_test::loadedBoard;

namespace {

// Runs the callable and hands back the report carried by the GuestCrash it throws, so that a test
// can check the fault field by field. An unrelated exception is not caught here and fails the test
// by itself. A run that ends normally is recorded as a failure but does not stop the test: the
// caller goes on with an empty report.
FaultReport crashOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const GuestCrash& e) {
        return e.report();
    }
    ADD_FAILURE() << "the run did not fault";
    return {};
}

} // namespace

TEST(BoardFault, EachKindIsReportedWithWhereItHappened) {
    struct Case {
        const char* routine;
        FaultKind kind;
        const char* pcSymbol; // prefix: memory faults name the block the access was made in
        // Zero also means "not checked": the loop compares the address when this is non-zero, so
        // the read_null row is judged by its kind, place and call stack.
        GuestAddress access;
        // The empty default is found at position 0 of any message, so rows that leave it out pass
        // that check.
        const char* messagePart = "";
    };
    // The symbol usually equals the routine called, but two rows end elsewhere:
    // enter_fault_handler is reported in FaultISR and branch_without_thumb in spin. A stack
    // overflow has no kind of its own; it shows up as an unmapped write, and the message tells it
    // apart.
    const Case cases[] = {
        {"read_unmapped", FaultKind::UnmappedRead, "read_unmapped", 0x40000000,
         "by an instruction in read_unmapped..read_unmapped+0x"},
        {"read_null", FaultKind::UnmappedRead, "read_null", 0},
        {"write_unmapped", FaultKind::UnmappedWrite, "write_unmapped", 0x40000000},
        {"write_code", FaultKind::WriteProtected, "write_code", memory_map::kCodeBase},
        {"undefined_instruction", FaultKind::UndefinedInstruction, "undefined_instruction", 0},
        {"enter_fault_handler", FaultKind::FaultHandler, "FaultISR", 0},
        {"branch_without_thumb", FaultKind::InvalidState, "spin", 0},
        {"recurse_forever", FaultKind::UnmappedWrite, "recurse_forever", 0,
         "(platform stack overflow)"},
        {"supervisor_call", FaultKind::Exception, "supervisor_call", 0, "svc"},
        {"fault_in_it", FaultKind::UnmappedRead, "fault_in_it", 0x40000000},
        {"breakpoint", FaultKind::Exception, "breakpoint", 0, "bkpt"},
    };
    for (const Case& c : cases) {
        auto board = loadedBoard();
        const FaultReport r = crashOf([&] { board->call(board->symbol(c.routine), {}); });
        EXPECT_EQ(r.kind, c.kind) << c.routine << ": " << r.message;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "read_unmapped+0x4" would pass for "read_unmapped".
        EXPECT_EQ(r.pcSymbol.rfind(c.pcSymbol, 0), 0u) << c.routine << ": " << r.pcSymbol;
        if (c.access != 0) {
            EXPECT_EQ(r.accessAddress, c.access) << c.routine;
        }
        EXPECT_NE(r.message.find(c.messagePart), std::string::npos) << r.message;
        // The stack holds the calls made through Board::call, not the guest's own frames:
        // recurse_forever gives one entry however deep it went.
        EXPECT_EQ(r.callStack, std::vector<std::string>{c.routine});
        EXPECT_NE(r.text().find(faultKindName(c.kind)), std::string::npos);
        // Asserted rather than expected because the next line dereferences the pointer.
        ASSERT_NE(board->lastFault(), nullptr);
        EXPECT_EQ(board->lastFault()->kind, c.kind);
        // The board stays usable after a fault, with no IT state left over from it.
        EXPECT_EQ(board->call(board->symbol("spin"), {2}), 6u) << c.routine;
    }
}

TEST(BoardFault, RunawayCallIsStopped) {
    auto board = loadedBoard();
    // Far below the fixture's 50 million, so the endless loop ends quickly. The count is checked
    // as "at least", which leaves room for a run that stops a little past the limit.
    board->setInstructionLimit(100000);
    const FaultReport r = crashOf([&] { board->call(board->symbol("forever"), {}); });
    EXPECT_EQ(r.kind, FaultKind::Runaway);
    EXPECT_EQ(r.pcSymbol, "forever");
    EXPECT_GE(r.instructions, 100000u);
}

TEST(BoardFault, CallWithoutThumbBitOrIntoNothingIsAFault) {
    auto board = loadedBoard();
    const GuestAddress spin = board->symbol("spin");
    // symbol() returns a function's address with bit 0 set, the mark of Thumb code; the mask
    // clears it and leaves the address otherwise right.
    EXPECT_EQ(crashOf([&] { board->call(spin & ~1u, {}); }).kind, FaultKind::InvalidState);
    // Bit 0 is set here, so the fault comes from the address itself, where nothing is mapped.
    EXPECT_EQ(crashOf([&] { board->call(0x00300001, {}); }).kind, FaultKind::UnmappedFetch);
    // The heap is mapped but not executable, hence a different kind from the unmapped address
    // above. Or-ing in 1 keeps the Thumb bit from being the reason.
    EXPECT_EQ(crashOf([&] { board->call(memory_map::kPlatformHeapBase | 1u, {}); }).kind,
              FaultKind::FetchProtected);
    // An address in the served range that serves nothing.
    EXPECT_EQ(crashOf([&] { board->call(memory_map::kServedEnd - 15, {}); }).kind,
              FaultKind::UndefinedInstruction);
}

TEST(BoardFault, TheSlotJustPastTheLastServiceServesNothing) {
    // The range check's edge: one entry past the table must not index past it.
    auto board = loadedBoard();
    board->serve("first", [](ServiceCall&) { return 1u; });
    const GuestAddress last = board->serve("last", [](ServiceCall&) { return 2u; });
    const GuestAddress callEntry = board->symbol("call_entry");
    EXPECT_EQ(board->call(callEntry, {last, 0}), 3u); // call_entry adds one
    // Entry addresses have bit 0 set, so adding 2 keeps the Thumb bit and lands on the next slot,
    // which no service has taken.
    const FaultReport r = crashOf([&] { board->call(callEntry, {last + 2, 0}); });
    EXPECT_EQ(r.kind, FaultKind::UndefinedInstruction) << r.message;
    EXPECT_NE(r.message.find("where no service is"), std::string::npos) << r.message;
    // One call comes from the good run above; the faulting one must not be counted for the
    // neighbouring service.
    EXPECT_EQ(board->stats().servedCallCounts.at("last"), 1u);
}

TEST(BoardFault, FaultInANestedCallCarriesTheCallsAndTheLastServices) {
    auto board = loadedBoard();
    const GuestAddress noop = board->serve("noop", [](ServiceCall&) { return 0u; });
    // This service calls back into the guest, so the fault has to pass through host code and the
    // outer guest call before it reaches the test.
    const GuestAddress crash = board->serve(
        "crash", [&](ServiceCall&) { return board->call(board->symbol("read_unmapped"), {}); });
    const GuestAddress callEntry = board->symbol("call_entry");
    // A call that completes first, to show that the report also remembers services that had
    // already returned. call_entry hands its second argument to the service as r0, which is why 7
    // is looked for there.
    board->call(callEntry, {noop, 7});
    const FaultReport r = crashOf([&] { board->call(callEntry, {crash, 0}); });
    EXPECT_EQ(r.kind, FaultKind::UnmappedRead);
    // Outermost call first. The service between the two is not listed here but among the last
    // service calls.
    EXPECT_EQ(r.callStack, (std::vector<std::string>{"call_entry", "read_unmapped"}));
    ASSERT_EQ(r.lastServiceCalls.size(), 2u);
    EXPECT_EQ(r.lastServiceCalls[0].at("name"), "noop");
    EXPECT_EQ(r.lastServiceCalls[0].at("r")[0], 7);
    EXPECT_EQ(r.lastServiceCalls[1].at("name"), "crash");
    EXPECT_EQ(board->callDepth(), 0);
    // And the outer level is not left half-run: the board goes on.
    EXPECT_EQ(board->call(callEntry, {noop, 1}), 1u);
}

TEST(BoardFault, ServiceErrorsStopTheRun) {
    auto board = loadedBoard();
    // The bad read is made by host code on the guest's behalf, so it is reported as a bad
    // argument, not as the UnmappedRead that the same address gives in guest code.
    const GuestAddress badPointer = board->serve("bad_pointer", [&](ServiceCall& c) {
        return c.guest.read32(c.r[0]); // the guest handed over an unmapped address
    });
    // The return type is spelled out because a body that only throws would be deduced as returning
    // void.
    const GuestAddress hostError = board->serve("host_error", [](ServiceCall&) -> std::uint32_t {
        throw std::runtime_error("resident model failed");
    });
    const GuestAddress callEntry = board->symbol("call_entry");
    const FaultReport r = crashOf([&] { board->call(callEntry, {badPointer, 0x40000000}); });
    EXPECT_EQ(r.kind, FaultKind::BadServiceArgument);
    EXPECT_NE(r.message.find("bad_pointer"), std::string::npos);
    // Host-side errors pass through unchanged for the app to report.
    EXPECT_THROW(board->call(callEntry, {hostError, 0}), std::runtime_error);
    EXPECT_EQ(board->callDepth(), 0);
}

TEST(BoardFault, EndlessCallbacksThroughAServiceAreStopped) {
    auto board = loadedBoard();
    const GuestAddress callEntry = board->symbol("call_entry");
    // Declared before the service exists because the lambda captures it by reference: by the time
    // the service runs, serve() has stored the real address here. Captured by value it would still
    // be 0.
    GuestAddress again = 0;
    again = board->serve("again", [&](ServiceCall&) { return board->call(callEntry, {again, 0}); });
    const FaultReport r = crashOf([&] { board->call(callEntry, {again, 0}); });
    EXPECT_EQ(r.kind, FaultKind::NestedTooDeep);
    // Each turn through the service adds one Board::call, so the 32 names show how many levels
    // were open when the run was stopped.
    EXPECT_EQ(r.callStack.size(), 32u);
    EXPECT_EQ(board->callDepth(), 0);
    EXPECT_EQ(board->call(board->symbol("spin"), {2}), 6u);
}

TEST(BoardFault, HangInTheTickHandlerStopsTheInterruptedCall) {
    auto board = loadedBoard();
    // Reset comes first because it sets up the data regions; a tick_work written earlier could be
    // overwritten.
    board->runReset();
    const FaultReport r = crashOf([&] {
        // A loop count far beyond what the instruction limit set next allows, so the handler
        // cannot finish.
        board->write32(board->symbol("tick_work"), 0x7FFFFFFF);
        board->setInstructionLimit(200000);
        board->setTickPeriod(10);
        board->call(board->symbol("spin"), {100000});
    });
    EXPECT_EQ(r.kind, FaultKind::Runaway);
    // The interrupted call stays at the bottom with the handler above it, so the report shows what
    // was running when the tick came.
    EXPECT_EQ(r.callStack.size(), 2u);
    EXPECT_EQ(r.callStack[0], "spin");
    // The handler never returned, so the mark that a tick is running has to be cleared while the
    // fault unwinds.
    EXPECT_FALSE(board->inTick());
}

TEST(BoardFault, InstructionsOfLaterCoresStopTheRun) {
    for (const char* routine : {"branch_nonsecure", "call_nonsecure"}) {
        auto board = loadedBoard();
        const FaultReport r = crashOf([&] { board->call(board->symbol(routine), {}); });
        EXPECT_EQ(r.kind, FaultKind::Exception) << routine << ": " << r.message;
        EXPECT_EQ(r.callStack, std::vector<std::string>{routine});
        EXPECT_EQ(board->callDepth(), 0);
        EXPECT_EQ(board->call(board->symbol("spin"), {2}), 6u) << routine;
        // Inside a nested call too, the outer level then goes on.
        const GuestAddress nested = board->serve(
            "nested", [&](ServiceCall&) { return board->call(board->symbol(routine), {}); });
        const GuestAddress callEntry = board->symbol("call_entry");
        EXPECT_EQ(crashOf([&] { board->call(callEntry, {nested, 0}); }).kind, FaultKind::Exception);
        // 1+2+3+4+5+6 = 21. By the ARM calling convention the last two arguments travel on the
        // stack, so this uses the stack again after the fault.
        EXPECT_EQ(board->call(board->symbol("add6"), {1, 2, 3, 4, 5, 6}), 21u) << routine;
    }
}

// A stop request ends any run: an endless loop, one inside a nested call, one in the tick
// handler, and every call made after it. Nothing else would end these runs.
TEST(BoardFault, AStopRequestEndsEveryRun) {
    enum class Where { TopLevel, NestedCall, TickHandler };
    for (Where where : {Where::TopLevel, Where::NestedCall, Where::TickHandler}) {
        auto board = loadedBoard();
        board->runReset();
        // The largest 64-bit count, so the run cannot end as a runaway before the stop request
        // arrives.
        board->setInstructionLimit(~std::uint64_t{0});
        const GuestAddress forever = board->symbol("forever");
        const GuestAddress nested =
            board->serve("nested", [&](ServiceCall&) { return board->call(forever, {}); });
        // The call below blocks this thread, so the request must come from another. The pause lets
        // the run get going, but the result does not hang on it: a request that came first would
        // make the call throw as well.
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            board->requestStop();
        });
        switch (where) {
        case Where::TopLevel:
            EXPECT_THROW(board->call(forever, {}), RunStopped);
            break;
        case Where::NestedCall:
            // The exception has to cross the service's host code and the outer guest call and
            // still arrive as RunStopped.
            EXPECT_THROW(board->call(board->symbol("call_entry"), {nested, 0}), RunStopped);
            break;
        case Where::TickHandler:
            board->write32(board->symbol("tick_work"), 0xFFFFFFFF); // runs for ages
            board->setTickPeriod(10);
            EXPECT_THROW(board->call(board->symbol("spin"), {0xFFFFFFFF}), RunStopped);
            EXPECT_FALSE(board->inTick());
            break;
        }
        // Joined before the board is destroyed, as the thread uses it. A std::thread destroyed
        // while still joinable would also terminate the whole test program.
        stopper.join();
        EXPECT_TRUE(board->stopRequested());
        EXPECT_EQ(board->callDepth(), 0);
        // The request stays in force: even this short call, which would otherwise return 6, is
        // refused.
        EXPECT_THROW(board->call(board->symbol("spin"), {2}), RunStopped);
    }
}
