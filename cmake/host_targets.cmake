# Host programs and tests of ours: warnings always, the sanitizers in the test builds.
function(panel_host_program name)
    add_executable(${name} ${ARGN})
    target_compile_options(${name} PRIVATE ${PANEL_SANITIZE})
    target_link_options(${name} PRIVATE ${PANEL_SANITIZE})
    panel_warnings(${name})
endfunction()

# A GoogleTest program whose cases CTest runs one by one.
#   panel_gtest(name SOURCES a.cpp ... LIBRARIES lib ... [DISCOVERY option ...])
function(panel_gtest name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;DISCOVERY")
    panel_host_program(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
    gtest_discover_tests(${name} ${arg_DISCOVERY})
endfunction()
