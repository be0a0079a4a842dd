# Fails, saying how to bring them together, when a committed asset source differs from what its
# inputs make now.
#   cmake -DMADE=build/.../name.cpp -DCOMMITTED=app/name.cpp -P compare_asset.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${MADE} ${COMMITTED}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${COMMITTED} is not what its inputs make (${MADE}): write it afresh "
                        "with cmake --build --preset host --target panel_assets, look at it, "
                        "and commit it")
endif()
