# Run by cpack on its staging folder before it packs: the modes that umask 022
# gives, whatever the umask, so that the package's members do not follow it.
if(CMAKE_HOST_UNIX)
    execute_process(COMMAND chmod -R go=u,go-w "${CPACK_TEMPORARY_DIRECTORY}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "cannot set the modes in ${CPACK_TEMPORARY_DIRECTORY}")
    endif()
endif()
