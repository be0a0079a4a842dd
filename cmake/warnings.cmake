# Warning flags for every target of our own; third-party code never gets them.
function(panel_warnings target)
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Werror -Wshadow>)
endfunction()
