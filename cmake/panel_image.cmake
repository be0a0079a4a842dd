# Building an application image, the same call in both presets (docs/your-own-application.md).
#
#   panel_add_image(NAME [SOURCES file ...] [LIBRARIES lib ...] [BUDGET file] [STACK_LIMIT bytes])
#
# arm preset: NAME.elf, NAME.bin and NAME.map in the build folder, NAME.size.txt (the size by
# kind of content), and NAME.stack/ with the stack-usage and call-graph files of exactly the
# objects linked into NAME (what the stack bound and the size report read). The image is the
# start-up objects, SOURCES, LIBRARIES (image libraries of the application's own) and the
# framework, linked with the panel's memory layout (startup/image.ld).
# host preset: the checks of the built image as CTest tests named NAME.*: it is there
# (fixture arm_image_NAME), it links nothing from outside and no compiler helper, every unit
# declares its shared arrays alike, the proven stack bound stays within STACK_LIMIT (1024 unless
# given) and, with a BUDGET file ("flash N" and "ram N" lines), its size within the budget.
# SOURCES are also built as the host library image_NAME, for unit tests of the application.
#
#   panel_pytest(NAME [ELF image|path] [DIRECTORY dir] [WORKERS n] [LABEL l]
#                [ENVIRONMENT VAR=value ...])
#
# host preset (nothing in the arm preset): the pytest suite in DIRECTORY (the calling folder
# unless given; relative to it), run through panel-python on the image ELF (an image named by
# panel_add_image, or a path; panel_app unless given) with the panelsim plugin's --panel-elf,
# in WORKERS parallel workers (2), with a temporary folder of its own and a JUnit report
# NAME.xml in the build folder; CTest labels pytest and LABEL. LABEL golden: the suite holds
# golden screens, which it writes with PANEL_UPDATE_GOLDEN=1 (scripts/rebaseline.sh);
# baseline: it only compares with them. The suite's conftest.py loads the plugin.

set(PANEL_FRAMEWORK_LIBRARIES image_runtime image_binding image_widgets image_platform
    image_graphics)

function(panel_add_image name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "BUDGET;STACK_LIMIT" "SOURCES;LIBRARIES")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "panel_add_image(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_SOURCES AND NOT arg_LIBRARIES)
        message(FATAL_ERROR "panel_add_image(${name}): give the application's SOURCES or LIBRARIES")
    endif()
    if(NOT name MATCHES "^[A-Za-z][A-Za-z0-9_]*$")
        message(FATAL_ERROR "panel_add_image(${name}): an image name is a letter, then letters, "
                            "digits and underscores")
    endif()
    if(arg_BUDGET AND NOT IS_ABSOLUTE "${arg_BUDGET}")
        set(arg_BUDGET ${CMAKE_CURRENT_SOURCE_DIR}/${arg_BUDGET})
    endif()
    if(arg_BUDGET AND NOT EXISTS "${arg_BUDGET}")
        message(FATAL_ERROR "panel_add_image(${name}): no budget file ${arg_BUDGET}")
    endif()
    if(NOT arg_STACK_LIMIT)
        set(arg_STACK_LIMIT 1024)
    endif()

    if(CMAKE_CROSSCOMPILING)
        _panel_link_image(${name} "${arg_SOURCES}" "${arg_LIBRARIES}" "${arg_BUDGET}")
    else()
        _panel_check_image(${name} "${arg_SOURCES}" "${arg_LIBRARIES}" "${arg_BUDGET}"
                           ${arg_STACK_LIMIT})
    endif()
endfunction()

function(_panel_link_image name sources libraries budget)
    set(layout ${PROJECT_SOURCE_DIR}/startup/image.ld)
    set(out ${CMAKE_BINARY_DIR}/${name})
    # The start-up objects come first, main's before the rest, as every image has them.
    add_executable(${name} $<TARGET_OBJECTS:image_main> $<TARGET_OBJECTS:image_startup>
                   ${sources})
    set_target_properties(${name} PROPERTIES SUFFIX ".elf"
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
        LINK_DEPENDS ${layout})
    target_link_libraries(${name} PRIVATE image_common ${libraries} ${PANEL_FRAMEWORK_LIBRARIES})
    panel_warnings(${name})
    target_link_options(${name} PRIVATE
        -nostdlib -nostartfiles
        -T ${layout}
        -Wl,--gc-sections
        -Wl,-Map=${out}.map
        -Wl,--no-warn-rwx-segments)
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${out}.bin
        COMMAND ${CMAKE_COMMAND} -DSIZE_TOOL=${CMAKE_SIZE} -DELF=$<TARGET_FILE:${name}>
                -DNAME=${name} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                -P ${PROJECT_SOURCE_DIR}/cmake/size_report.cmake
        COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/stack_bound/collect.py
                ${out}.map ${CMAKE_BINARY_DIR} ${out}.stack
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        VERBATIM)
    if(budget)
        # Beside the image, so that the size report finds it from the build folder alone.
        configure_file(${budget} ${out}.budget.txt COPYONLY)
    endif()
endfunction()

function(_panel_check_image name sources libraries budget stack_limit)
    if(sources)
        panel_image_library(image_${name} ${sources})
        target_link_libraries(image_${name} PUBLIC ${libraries} ${PANEL_FRAMEWORK_LIBRARIES})
    endif()
    set_property(GLOBAL APPEND PROPERTY PANEL_IMAGES ${name})
    set(elf ${PANEL_ARM_BUILD_DIR}/${name}.elf)
    set(python /usr/bin/python3)

    add_test(NAME ${name}.present
        COMMAND ${CMAKE_COMMAND} -DELF=${elf} -P ${PROJECT_SOURCE_DIR}/tests/sim/require_image.cmake)
    set_tests_properties(${name}.present PROPERTIES FIXTURES_SETUP arm_image_${name} TIMEOUT 30)

    find_program(PANEL_ARM_NM arm-none-eabi-nm REQUIRED)
    add_test(NAME ${name}.self_contained
        COMMAND ${CMAKE_COMMAND} -DNM=${PANEL_ARM_NM} -DELF=${elf}
                -P ${PROJECT_SOURCE_DIR}/cmake/image_symbols.cmake)
    add_test(NAME ${name}.declarations
        COMMAND ${python} ${PROJECT_SOURCE_DIR}/tools/image_check/declarations.py ${elf})
    add_test(NAME ${name}.stack_bound
        COMMAND ${python} ${PROJECT_SOURCE_DIR}/tools/stack_bound/stack_bound.py
                ${elf} ${PANEL_ARM_BUILD_DIR}/${name}.stack ${stack_limit})
    set(checks ${name}.self_contained ${name}.declarations ${name}.stack_bound)
    if(budget)
        add_test(NAME ${name}.size_budget
            COMMAND ${python} ${PROJECT_SOURCE_DIR}/tools/size_report/size_report.py
                    ${PANEL_ARM_BUILD_DIR} ${name} --budget ${budget} --check)
        list(APPEND checks ${name}.size_budget)
        # scripts/rebaseline.sh moves the budget's base after a deliberate change.
        set_tests_properties(${name}.size_budget PROPERTIES LABELS baseline)
    endif()
    set_tests_properties(${checks} PROPERTIES TIMEOUT 60 FIXTURES_REQUIRED arm_image_${name})
endfunction()

function(panel_pytest name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "ELF;DIRECTORY;WORKERS;LABEL" "ENVIRONMENT")
    if(CMAKE_CROSSCOMPILING)
        return()
    endif()
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "panel_pytest(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    set(directory ${CMAKE_CURRENT_SOURCE_DIR})
    if(arg_DIRECTORY)
        get_filename_component(directory ${arg_DIRECTORY} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    if(NOT PANEL_PYTHON_RUN)
        message(FATAL_ERROR "panel_pytest(${name}): the panelsim Python module is not configured "
                            "yet (sim/python comes first)")
    endif()
    if(NOT arg_WORKERS)
        set(arg_WORKERS 2)
    endif()
    if(NOT arg_ELF)
        set(arg_ELF panel_app)
    endif()
    get_property(images GLOBAL PROPERTY PANEL_IMAGES)
    if(arg_ELF IN_LIST images)
        set(elf ${PANEL_ARM_BUILD_DIR}/${arg_ELF}.elf)
        set(fixture arm_image_${arg_ELF})
    else()
        set(elf ${arg_ELF})
        set(fixture arm_image)
    endif()
    add_test(NAME ${name}
        COMMAND ${PANEL_PYTHON_RUN} -m pytest -q -p no:cacheprovider -n ${arg_WORKERS}
                --basetemp=${CMAKE_CURRENT_BINARY_DIR}/${name}-tmp
                --junitxml=${CMAKE_CURRENT_BINARY_DIR}/${name}.xml
                --panel-elf=${elf}
                ${directory}
        WORKING_DIRECTORY ${directory})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;${arg_ENVIRONMENT}"
        PROCESSORS ${arg_WORKERS}
        FIXTURES_REQUIRED "arm_image;${fixture}"
        TIMEOUT 180
        LABELS "pytest;${arg_LABEL}")
endfunction()
