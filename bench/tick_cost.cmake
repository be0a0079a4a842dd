# Prints what the SysTick path costs in the linked image: the instructions of the handler, of
# the tick routine and of its out-of-line request of a scan (panel::requestIoCheck, the
# framework's). None has a loop, so a tick runs at most their sum.
#   cmake -DOBJDUMP=arm-none-eabi-objdump -DELF=build/arm/panel_app.elf -P tick_cost.cmake
foreach(function SysTickIntHandler hmi_TimerTrigger _ZN5panel14requestIoCheckEv)
    execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn --disassemble=${function} ${ELF}
                    OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} failed on ${ELF}")
    endif()
    string(REGEX MATCHALL "\n *[0-9a-f]+:\t[a-z][^\n]*" lines "${listing}")
    set(count 0)
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "\t(nop|\\.word)")
            math(EXPR count "${count} + 1")
        endif()
    endforeach()
    string(REGEX REPLACE "^_ZN5panel14(requestIoCheck)Ev$" "\\1" name ${function})
    message("${name}: ${count} instructions")
endforeach()
