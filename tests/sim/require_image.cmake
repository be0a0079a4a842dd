# Fails, naming the file, when the ARM image is missing or is no ELF file.
#   cmake -DELF=path/panel_app.elf -P require_image.cmake
if(NOT EXISTS "${ELF}")
    message(FATAL_ERROR "no ARM image at ${ELF}: the simulator, live-view and image tests need "
                        "it. Build it first: cmake --preset arm && cmake --build --preset arm")
endif()
file(READ "${ELF}" magic LIMIT 4 HEX)
if(NOT magic STREQUAL "7f454c46")
    message(FATAL_ERROR "${ELF} is no ELF file: rebuild the arm preset")
endif()
message(STATUS "ARM image at ${ELF}")
