cmake_minimum_required(VERSION 3.25)
# The framework's libraries and the first project's form layers: every symbol a library needs is defined in the library
# itself or in one below it. Reads the archives of the arm build.
#   cmake -DNM=arm-none-eabi-nm -DBUILD_DIR=build/arm -P library_layers.cmake
# Each entry: library, its folder in the build, the libraries it may use.
set(layers
    "image_graphics|graphics|"
    "image_platform|platform|image_graphics"
    "image_widgets|widgets|image_platform,image_graphics"
    "image_binding|platform|image_widgets,image_platform,image_graphics"
    "image_runtime|runtime|image_widgets,image_platform,image_graphics"
    "image_project|project|image_runtime,image_widgets,image_platform,image_graphics")
# What the compiler may call on its own; the start-up code and libgcc provide it.
set(compiler_support "^(memcpy|memset|memmove|__aeabi_[a-z0-9_]+|__gnu_[a-z0-9_]+)$")
# What the framework takes from every application, by name (startup/application.h,
# runtime/variable_table.h): the application sits above all of it.
set(application_hooks "^(_frame0|hmi_TimerTrigger|__var_table|__var_count|var_table_init)$")

function(symbols_of library kind out)
    list(FIND names ${library} index)
    list(GET dirs ${index} dir)
    set(archive ${BUILD_DIR}/${dir}/lib${library}.a)
    if(NOT EXISTS ${archive})
        message(FATAL_ERROR "missing ${archive}: build the arm preset first")
    endif()
    if(kind STREQUAL "undefined")
        execute_process(COMMAND ${NM} -u ${archive} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
    else()
        execute_process(COMMAND ${NM} --defined-only ${archive} OUTPUT_VARIABLE text
                        RESULT_VARIABLE rc)
    endif()
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${archive}")
    endif()
    string(REGEX MATCHALL "[ \t][A-Za-z][ \t]+[^\n]+" entries "${text}")
    set(result)
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^[ \t][A-Za-z][ \t]+" "" name "${entry}")
        list(APPEND result ${name})
    endforeach()
    list(REMOVE_DUPLICATES result)
    set(${out} ${result} PARENT_SCOPE)
endfunction()

set(names)
set(dirs)
foreach(layer IN LISTS layers)
    string(REPLACE "|" ";" fields "${layer}")
    list(GET fields 0 name)
    list(GET fields 1 dir)
    list(APPEND names ${name})
    list(APPEND dirs ${dir})
endforeach()

set(failures 0)
foreach(layer IN LISTS layers)
    string(REPLACE "|" ";" fields "${layer}")
    list(GET fields 0 name)
    list(LENGTH fields count)
    set(below)
    if(count GREATER 2)
        list(GET fields 2 allowed)
        string(REPLACE "," ";" below "${allowed}")
    endif()
    symbols_of(${name} defined own)
    set(available ${own})
    foreach(lower IN LISTS below)
        symbols_of(${lower} defined theirs)
        list(APPEND available ${theirs})
    endforeach()
    symbols_of(${name} undefined needed)
    foreach(symbol IN LISTS needed)
        if(symbol MATCHES "${compiler_support}" OR symbol MATCHES "${application_hooks}")
            continue()
        endif()
        list(FIND available ${symbol} found)
        if(found EQUAL -1)
            message(SEND_ERROR "${name} uses ${symbol}, which no library below it defines")
            math(EXPR failures "${failures} + 1")
        endif()
    endforeach()
endforeach()
if(failures EQUAL 0)
    message(STATUS "library layers hold")
endif()
