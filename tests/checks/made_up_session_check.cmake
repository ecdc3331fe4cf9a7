# The made-up desktop session's folders: STEP=make empties them before the
# tests, STEP=check fails where anything was written there since. ALSO names
# more folders that must stay empty, such as those a Wine prefix's menu
# builder would write its menu entries to.
#
#     cmake -D FOLDER=folder -D STEP=make|check [-D ALSO=folder;...] -P made_up_session_check.cmake

if(STEP STREQUAL "make")
    file(REMOVE_RECURSE ${FOLDER} ${ALSO})
    file(MAKE_DIRECTORY ${FOLDER}/run ${FOLDER}/home)
    # A runtime folder is its user's alone.
    file(CHMOD ${FOLDER}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
elseif(STEP STREQUAL "check")
    file(GLOB_RECURSE written LIST_DIRECTORIES true RELATIVE ${FOLDER} ${FOLDER}/run/* ${FOLDER}/home/*)
    if(written)
        list(JOIN written "\n  " listed)
        message(FATAL_ERROR "The tests wrote into the made-up desktop session's folders:\n  ${listed}")
    endif()
    foreach(folder IN LISTS ALSO)
        file(GLOB_RECURSE written LIST_DIRECTORIES true ${folder}/*)
        if(written)
            list(JOIN written "\n  " listed)
            message(FATAL_ERROR "The tests wrote into ${folder}:\n  ${listed}")
        endif()
    endforeach()
else()
    message(FATAL_ERROR "STEP must be make or check")
endif()
