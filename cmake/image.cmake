# How the image's sources are compiled, the same way for both builds:
# on the target for the panel, on the host for unit tests under the sanitizers.
add_library(image_common INTERFACE)
target_include_directories(image_common INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_features(image_common INTERFACE cxx_std_20)

if(CMAKE_CROSSCOMPILING)
    target_compile_options(image_common INTERFACE
        -Os -g -ffreestanding -nostdlib
        -ffunction-sections -fdata-sections -fstack-usage -fcallgraph-info=su
        $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>)
else()
    target_compile_definitions(image_common INTERFACE PANEL_HOST=1)
    target_compile_options(image_common INTERFACE ${PANEL_SANITIZE})
    target_link_options(image_common INTERFACE ${PANEL_SANITIZE})
endif()

# One static library per subsystem of the image.
function(panel_image_library name)
    add_library(${name} STATIC ${ARGN})
    target_link_libraries(${name} PUBLIC image_common)
    panel_warnings(${name})
endfunction()

# The host build drives the arm build first (its tests and tools read the image), so that one
# build, and the workflow preset, makes both. Off when the image is built elsewhere.
if(NOT CMAKE_CROSSCOMPILING)
    option(PANEL_BUILD_ARM_IMAGE "Build the panel image with the arm preset as part of this build" ON)
    if(PANEL_BUILD_ARM_IMAGE)
        add_custom_target(panel_arm_image ALL
            COMMAND ${CMAKE_COMMAND} --preset arm
            COMMAND ${CMAKE_COMMAND} --build --preset arm
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            COMMENT "Panel image (arm preset)"
            USES_TERMINAL
            VERBATIM)
    endif()
endif()
