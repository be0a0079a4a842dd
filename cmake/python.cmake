# The Python that hosts the panelsim module and runs the pytest suites: Debian's
# /usr/bin/python3 when it has pybind11, pytest and xdist, else the first python3 on PATH that
# has them (another Python often comes first on PATH and lacks Debian's packages).
# Sets PANEL_PYTHON (cached) and Python_EXECUTABLE for pybind11's FindPython.
function(panel_python_can_host candidate result)
    execute_process(COMMAND ${candidate} -c "import pybind11, pytest, xdist"
        RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
        set(${result} TRUE PARENT_SCOPE)
    else()
        set(${result} FALSE PARENT_SCOPE)
    endif()
endfunction()

if(NOT PANEL_PYTHON)
    set(candidates /usr/bin/python3)
    find_program(path_python3 python3 NO_CACHE)
    if(path_python3)
        list(APPEND candidates ${path_python3})
    endif()
    foreach(candidate IN LISTS candidates)
        if(EXISTS ${candidate})
            panel_python_can_host(${candidate} usable)
            if(usable)
                set(PANEL_PYTHON ${candidate} CACHE FILEPATH
                    "Python with pybind11, pytest and pytest-xdist, for the panelsim module")
                break()
            endif()
        endif()
    endforeach()
    if(NOT PANEL_PYTHON)
        message(FATAL_ERROR "No python3 can import pybind11, pytest and xdist (tried ${candidates}); "
                            "run scripts/setup.sh")
    endif()
endif()
set(Python_EXECUTABLE ${PANEL_PYTHON})
set(PYBIND11_FINDPYTHON ON)
