# Wine as the tests run it, in a prefix of their own: quiet, never offering
# to download the .NET or HTML engines that the program does not use, and
# writing no menu entries: its menu builder is off, and what it would write to
# the user's folders stays beside the prefix. <prefix> stands for the prefix.
#
#     cmake -D PREFIX=folder -P tests/cmake/OsvinkeWine.cmake
#
# prints the variables for that prefix, one a line, for the scripts.

set(OSVINKE_WINE_ENVIRONMENT
    "WINEPREFIX=<prefix>"
    "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d"
    "XDG_DATA_HOME=<prefix>-xdg/data"
    "XDG_CONFIG_HOME=<prefix>-xdg/config"
    "XDG_CACHE_HOME=<prefix>-xdg/cache")

# Sets RESULT to the variables for the prefix PREFIX.
function(osvinke_wine_environment prefix result)
    list(TRANSFORM OSVINKE_WINE_ENVIRONMENT REPLACE "<prefix>" "${prefix}" OUTPUT_VARIABLE environment)
    set(${result} "${environment}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    osvinke_wine_environment("${PREFIX}" environment)
    foreach(variable IN LISTS environment)
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${variable}")
    endforeach()
endif()
