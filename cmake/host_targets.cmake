# Host libraries, programs and tests of ours: warnings always, one sanitizer policy for all of
# them (PANEL_SANITIZE, set in the top CMakeLists.txt; empty in the benchmark build).

# A static library of panelsim or the tools, included from the project's root.
#   panel_host_library(name SOURCES a.cpp ... [PUBLIC lib ...] [PRIVATE lib ...])
function(panel_host_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;PUBLIC;PRIVATE")
    add_library(${name} STATIC ${arg_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_features(${name} PUBLIC cxx_std_20)
    # Position-independent, so that the Python module (a shared object) can link them too.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
    target_compile_options(${name} PRIVATE ${PANEL_SANITIZE})
    target_link_options(${name} PUBLIC ${PANEL_SANITIZE})
    panel_warnings(${name})
endfunction()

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
