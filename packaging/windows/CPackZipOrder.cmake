# Run by cpack once it has made its packages: a zip lists its members in the
# order the file system listed the staging folder, so each zip is written
# again with its members sorted by name. Times and modes stay as CPack gave
# them: every time is SOURCE_DATE_EPOCH, which CPackTimes.cmake has set, and
# the modes are the staged ones.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.zip$")
        continue()
    endif()
    get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
    file(GLOB_RECURSE members RELATIVE "${top}" "${CPACK_TEMPORARY_DIRECTORY}/*")
    list(SORT members)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E tar cf "${package}" --format=zip -- ${members}
        WORKING_DIRECTORY "${top}"
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "cannot write ${package} again in order")
    endif()
endforeach()
