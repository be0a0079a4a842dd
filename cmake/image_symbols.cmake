# Fails when the linked image needs anything from outside itself, or carries a run-time helper of
# the compiler's (float arithmetic, float conversion, division): the panel has no FPU and the
# image links no support library.
if(NOT EXISTS "${ELF}")
    message(FATAL_ERROR "no image at ${ELF}: build the arm preset first")
endif()
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${ELF}")
endif()
string(REGEX MATCHALL "[^\n]* U [^\n]*" undefined "${symbols}")
string(REGEX MATCHALL "__aeabi_[A-Za-z0-9_]+|__(add|sub|mul|div|fix|float|cmp|eq|lt|gt)[a-z]*[sd]f[0-9]?" helpers "${symbols}")
if(undefined OR helpers)
    message(FATAL_ERROR "the image needs outside code: ${undefined} ${helpers}")
endif()
message(STATUS "no undefined symbols and no compiler helpers in ${ELF}")
