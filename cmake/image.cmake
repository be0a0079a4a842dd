# How the image's sources are compiled, the same way for both builds:
# on the target for the panel, on the host for unit tests under the sanitizers.
add_library(image_common INTERFACE)
target_include_directories(image_common INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_features(image_common INTERFACE cxx_std_20)

if(CMAKE_CROSSCOMPILING)
    target_compile_options(image_common INTERFACE
        -Os -g -ffreestanding -nostdlib
        -ffunction-sections -fdata-sections -fstack-usage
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
