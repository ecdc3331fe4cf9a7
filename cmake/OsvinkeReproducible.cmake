# What makes two builds of the same sources give the same bits, wherever and
# whenever they run: no build folder recorded in the objects, no link time in
# a Windows executable, install modes that do not follow the umask, and the
# release's date wherever CPack records a time.

# The release's date, 2026-12-22 12:00 UTC, in one place: the changelog, the
# manual page and the AppStream listing show it, and CPack stamps it on the
# packages' members where SOURCE_DATE_EPOCH is not set.
set(OSVINKE_RELEASE_EPOCH 1797940800)

# OSVINKE_RELEASE_<NAME> for each format of the release's date.
function(osvinke_release_dates)
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} ${OSVINKE_RELEASE_EPOCH})
    string(TIMESTAMP day "%Y-%m-%d" UTC)
    string(TIMESTAMP month "%B %Y" UTC)
    string(TIMESTAMP rfc2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
    set(OSVINKE_RELEASE_DAY "${day}" PARENT_SCOPE)
    set(OSVINKE_RELEASE_MONTH "${month}" PARENT_SCOPE)
    set(OSVINKE_RELEASE_RFC2822 "${rfc2822}" PARENT_SCOPE)
endfunction()
osvinke_release_dates()

# Sources and generated files by their place in the tree, not on this
# machine; SFML's too, where it is built here.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # Compilers only: a resource compiler takes no such option.
    add_compile_options(
        "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
        "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")
    if(FETCHCONTENT_SOURCE_DIR_SFML)
        add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${FETCHCONTENT_SOURCE_DIR_SFML}=sfml>")
    endif()
endif()

# MinGW's linker stamps the link time into the PE header.
if(MINGW)
    add_link_options(-Wl,--no-insert-timestamp)
endif()

# Folders that installing makes are 755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Read by cpack before it packs: the times it records, in the archives, their
# members and their compression headers, and the zip's, which are local times.
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackTimes.cmake.in ${PROJECT_BINARY_DIR}/CPackTimes.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackTimes.cmake)

# Folders follow the umask whatever permissions CMake asks for, since it makes
# them with mkdir. So cpack gives its staging folder the modes that umask 022
# gives before it packs, and a staged install (DESTDIR, as distributions make
# one) ends by making 755 every folder that holds the program's files, up to
# DESTDIR; an install without DESTDIR changes no folder it did not make.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/CPackModes.cmake)
# A zip's members in the order of their names, not of the file system's listing.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/CPackZipOrder.cmake)

# Call last, once every install rule is given.
function(osvinke_install_folder_modes)
    install(CODE [[
        if(NOT "$ENV{DESTDIR}" STREQUAL "" AND CMAKE_VERSION VERSION_GREATER_EQUAL 3.19)
            file(REAL_PATH "$ENV{DESTDIR}" staging)
            set(folders)
            # The manifest names the files as installed, without DESTDIR.
            foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
                get_filename_component(folder "$ENV{DESTDIR}${file}" DIRECTORY)
                file(REAL_PATH "${folder}" folder)
                string(FIND "${folder}/" "${staging}/" at)
                while(at EQUAL 0 AND NOT folder STREQUAL staging)
                    list(APPEND folders "${folder}")
                    get_filename_component(folder "${folder}" DIRECTORY)
                    string(FIND "${folder}/" "${staging}/" at)
                endwhile()
            endforeach()
            list(REMOVE_DUPLICATES folders)
            foreach(folder IN LISTS folders)
                file(CHMOD "${folder}" PERMISSIONS
                    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
            endforeach()
        endif()
    ]])
endfunction()
