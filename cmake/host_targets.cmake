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

# A GoogleTest program whose cases CTest runs one by one, each within TIMEOUT seconds (60 unless
# given). Parameterised cases keep the names gtest gives them (a name generator's, or their
# index), never the printed bytes of their value, which change from build to build.
# NEEDS_IMAGE: the program runs the ARM image, so its cases need the arm_image fixture
# (tests/CMakeLists.txt), which fails loudly when the image is missing. LABEL: a CTest label
# for every case (golden: the program writes its golden screens when PANEL_UPDATE_GOLDEN=1;
# baseline: it compares with a file that scripts/rebaseline.sh writes).
#   panel_gtest(name SOURCES a.cpp ... LIBRARIES lib ... [TIMEOUT s] [NEEDS_IMAGE] [LABEL l]
#               [DISCOVERY option ...])
function(panel_gtest name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "NEEDS_IMAGE" "TIMEOUT;LABEL"
                          "SOURCES;LIBRARIES;DISCOVERY")
    panel_host_program(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 60)
    endif()
    set(properties TIMEOUT ${arg_TIMEOUT})
    if(arg_NEEDS_IMAGE)
        list(APPEND properties FIXTURES_REQUIRED arm_image)
    endif()
    if(arg_LABEL)
        list(APPEND properties LABELS ${arg_LABEL})
    endif()
    gtest_discover_tests(${name} NO_PRETTY_VALUES ${arg_DISCOVERY} PROPERTIES ${properties})
endfunction()

# A tiny ARM image for the tests, assembled from one source with the cross compiler, bare
# (no libraries, no start files). FLAGS go to the compiler (defines, -T with the linker
# script, -Wl,...); DEPENDS lists the files besides the source it is made from (the linker
# script).
#   panel_arm_test_image(OUTPUT file.elf SOURCE file.S [DEPENDS file ...] [FLAGS flag ...])
function(panel_arm_test_image)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;SOURCE" "DEPENDS;FLAGS")
    find_program(PANEL_ARM_GCC arm-none-eabi-gcc REQUIRED)
    get_filename_component(directory ${arg_OUTPUT} DIRECTORY)
    get_filename_component(name ${arg_OUTPUT} NAME)
    add_custom_command(OUTPUT ${arg_OUTPUT}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
        COMMAND ${PANEL_ARM_GCC} -mcpu=cortex-m3 -mthumb -nostdlib -nostartfiles
                -Wl,--no-warn-rwx-segments ${arg_FLAGS} -o ${arg_OUTPUT} ${arg_SOURCE}
        DEPENDS ${arg_SOURCE} ${arg_DEPENDS}
        COMMENT "Assembling the test image ${name}"
        VERBATIM)
endfunction()
