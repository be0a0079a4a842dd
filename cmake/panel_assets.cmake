# The images an application draws, made from its own inputs (docs/your-own-application.md).
#
#   panel_image_captions(OUTPUT stem CAPTIONS list.txt [TITLE text])
#       one compressed four-bit grey image per caption of the list (its format:
#       tools/caption_generator/caption_list.h), each box given or sized to its text
#   panel_image_picture(OUTPUT stem PICTURE file.png NAME array [BPP 1|4|8|16] [COMPRESSED])
#       one PNG picture as one image (tools/image_encoder/README.md); 4 bits unless given
#
# Each makes stem.h and stem.cpp (stem relative to the calling folder, like the inputs). The two
# files are committed with the application's sources and listed in its panel_add_image SOURCES
# like them, so the arm preset needs no host tool. In the host preset the target panel_assets
# writes every application's files afresh from their inputs:
#     cmake --build --preset host --target panel_assets
# and the tests assets.ID.h and assets.ID.cpp (ID: the stem's path from the top of the tree,
# dots for slashes) make them again in the build folder and fail when they differ from the
# committed ones, so that a changed input cannot go unnoticed. Files that do not exist yet (a
# new application's) the host build makes before it builds anything that compiles them.

if(NOT CMAKE_CROSSCOMPILING AND NOT TARGET panel_assets)
    add_custom_target(panel_assets)
endif()

# Splits stem into the folder, the file name, the include path from the top of the tree and
# the id of its tests.
function(_panel_asset_stem stem folder_var name_var include_var id_var)
    get_filename_component(path ${stem} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    if(relative MATCHES "^\\.\\.")
        message(FATAL_ERROR "asset ${stem}: outside the source tree")
    endif()
    get_filename_component(folder ${path} DIRECTORY)
    get_filename_component(name ${path} NAME)
    string(REPLACE "/" "." id ${relative})
    set(${folder_var} ${folder} PARENT_SCOPE)
    set(${name_var} ${name} PARENT_SCOPE)
    set(${include_var} ${relative}.h PARENT_SCOPE)
    set(${id_var} ${id} PARENT_SCOPE)
endfunction()

# The regeneration target and the checks of one asset, whose tool writes NAME.h and NAME.cpp
# into the folder that follows the OUT placeholder of its command.
function(_panel_asset id folder name command)
    list(TRANSFORM command REPLACE "^@OUT@$" ${folder} OUTPUT_VARIABLE into_tree)
    set(scratch ${CMAKE_CURRENT_BINARY_DIR}/assets/${id})
    list(TRANSFORM command REPLACE "^@OUT@$" ${scratch} OUTPUT_VARIABLE into_build)
    add_custom_target(assets.${id} ${into_tree}
        COMMENT "Writing ${folder}/${name}.h and .cpp afresh"
        VERBATIM)
    add_dependencies(panel_assets assets.${id})
    # A new asset, not made yet: the build makes it first, before anything compiles it (the
    # host library of the application here, the arm build that the host build runs).
    if(NOT EXISTS ${folder}/${name}.h OR NOT EXISTS ${folder}/${name}.cpp)
        add_custom_command(OUTPUT ${folder}/${name}.h ${folder}/${name}.cpp
            COMMAND ${into_tree}
            DEPENDS ${ARGN}
            COMMENT "Making ${folder}/${name}.h and .cpp for the first time"
            VERBATIM)
        add_custom_target(assets_first.${id} DEPENDS ${folder}/${name}.h ${folder}/${name}.cpp)
        if(TARGET panel_arm_image)
            add_dependencies(panel_arm_image assets_first.${id})
        endif()
    endif()
    add_test(NAME assets.${id}.made COMMAND ${CMAKE_COMMAND} -E make_directory ${scratch})
    add_test(NAME assets.${id}.making COMMAND ${into_build})
    set_tests_properties(assets.${id}.made PROPERTIES FIXTURES_SETUP asset_dir_${id} TIMEOUT 30)
    set_tests_properties(assets.${id}.making PROPERTIES FIXTURES_REQUIRED asset_dir_${id}
                         FIXTURES_SETUP asset_${id} TIMEOUT 120)
    foreach(kind h cpp)
        add_test(NAME assets.${id}.${kind}
            COMMAND ${CMAKE_COMMAND} -DMADE=${scratch}/${name}.${kind}
                    -DCOMMITTED=${folder}/${name}.${kind}
                    -P ${PROJECT_SOURCE_DIR}/cmake/compare_asset.cmake)
        set_tests_properties(assets.${id}.${kind} PROPERTIES FIXTURES_REQUIRED asset_${id}
            TIMEOUT 30)
    endforeach()
endfunction()

function(panel_image_captions)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;CAPTIONS;TITLE" "")
    if(NOT arg_OUTPUT OR NOT arg_CAPTIONS)
        message(FATAL_ERROR "panel_image_captions: give OUTPUT and CAPTIONS")
    endif()
    if(CMAKE_CROSSCOMPILING)
        return()
    endif()
    if(NOT arg_TITLE)
        set(arg_TITLE "the application")
    endif()
    _panel_asset_stem(${arg_OUTPUT} folder name include id)
    get_filename_component(list ${arg_CAPTIONS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    _panel_asset(${id} ${folder} ${name}
        "$<TARGET_FILE:caption_generator>;--captions;${list};--name;${name};--include;${include};--title;${arg_TITLE};--out-dir;@OUT@"
        caption_generator ${list})
endfunction()

function(panel_image_picture)
    cmake_parse_arguments(PARSE_ARGV 0 arg "COMPRESSED" "OUTPUT;PICTURE;NAME;BPP" "")
    if(NOT arg_OUTPUT OR NOT arg_PICTURE OR NOT arg_NAME)
        message(FATAL_ERROR "panel_image_picture: give OUTPUT, PICTURE and NAME")
    endif()
    if(CMAKE_CROSSCOMPILING)
        return()
    endif()
    if(NOT arg_BPP)
        set(arg_BPP 4)
    endif()
    _panel_asset_stem(${arg_OUTPUT} folder name include id)
    get_filename_component(picture ${arg_PICTURE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(flags -b ${arg_BPP})
    if(arg_COMPRESSED)
        list(APPEND flags -c)
    endif()
    # image_encoder writes one file per option: the command runs in the output folder.
    _panel_asset(${id} ${folder} ${name}
        "${CMAKE_COMMAND};-E;chdir;@OUT@;$<TARGET_FILE:image_encoder_cli>;${picture};${flags};-n;${arg_NAME};-o;${name}.cpp;--header;${name}.h;--include;${include}"
        image_encoder_cli ${picture})
endfunction()
