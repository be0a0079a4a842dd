# The CPU engine panelsim runs the image on, as the target panel_unicorn: the build that
# scripts/engine.sh unpacks into build/engine/root when it is there (Debian trixie's 2.1,
# whose guest stores take the engine's fast path), else the system's (pkg-config).
get_filename_component(panel_engine_default "${CMAKE_CURRENT_LIST_DIR}/../build/engine/root" ABSOLUTE)
set(PANEL_ENGINE_ROOT "${panel_engine_default}" CACHE PATH
    "Where scripts/engine.sh unpacked the CPU engine (ignored when it is not there)")
find_library(PANEL_ENGINE_LIBRARY NAMES libunicorn.so.2
    PATHS "${PANEL_ENGINE_ROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}" NO_DEFAULT_PATH)
if(PANEL_ENGINE_LIBRARY AND EXISTS "${PANEL_ENGINE_ROOT}/usr/include/unicorn/unicorn.h")
    file(STRINGS "${PANEL_ENGINE_ROOT}/version" panel_engine_version LIMIT_COUNT 1)
    message(STATUS "CPU engine: unicorn ${panel_engine_version} in ${PANEL_ENGINE_ROOT}")
    add_library(panel_unicorn SHARED IMPORTED GLOBAL)
    # The build's RPATH names this folder, so panelsim loads this engine, not the system's.
    set_target_properties(panel_unicorn PROPERTIES
        IMPORTED_LOCATION "${PANEL_ENGINE_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${PANEL_ENGINE_ROOT}/usr/include")
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET GLOBAL unicorn)
    message(STATUS "CPU engine: the system's unicorn ${UNICORN_VERSION} (scripts/engine.sh fetches the faster one)")
    add_library(panel_unicorn INTERFACE IMPORTED GLOBAL)
    target_link_libraries(panel_unicorn INTERFACE PkgConfig::UNICORN)
endif()
