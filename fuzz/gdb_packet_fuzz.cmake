# The debugger's packet parser under libFuzzer (Debian's clang). Include this file from the
# fuzz/ CMakeLists with a clang C++ compiler: include(gdb_packet_fuzz.cmake)
add_executable(gdb_packet_fuzz
    ${CMAKE_CURRENT_LIST_DIR}/gdb_packet_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/sim/debug/gdb_packet.cpp
    ${PROJECT_SOURCE_DIR}/sim/debug/gdb_session.cpp)
target_include_directories(gdb_packet_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_features(gdb_packet_fuzz PRIVATE cxx_std_20)
target_compile_options(gdb_packet_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -g -O1)
target_link_options(gdb_packet_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
if(COMMAND panel_warnings)
    panel_warnings(gdb_packet_fuzz)
endif()
