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
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(saved "$ENV{SOURCE_DATE_EPOCH}")
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${OSVINKE_RELEASE_EPOCH})
    string(TIMESTAMP day "%Y-%m-%d" UTC)
    string(TIMESTAMP month "%B %Y" UTC)
    string(TIMESTAMP rfc2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
    # The compilers that configure tries see the environment as it was: an
    # empty SOURCE_DATE_EPOCH is an error to Clang 16 and later.
    if(DEFINED saved)
        set(ENV{SOURCE_DATE_EPOCH} "${saved}")
    else()
        unset(ENV{SOURCE_DATE_EPOCH})
    endif()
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
# DESTDIR; an install without DESTDIR makes 755 the folders that it made, and
# changes no other.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/CPackModes.cmake)
# A zip's members in the order of their names, not of the file system's listing.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/windows/CPackZipOrder.cmake)

# install(...) for the program's own files, noting the DESTINATION, so that
# an install without DESTDIR knows which folders it is about to make.
function(osvinke_install)
    cmake_parse_arguments(arg "" "DESTINATION" "" ${ARGN})
    install(${ARGN})
    set_property(GLOBAL APPEND PROPERTY OSVINKE_INSTALL_FOLDERS "${arg_DESTINATION}")
endfunction()

# First of the install rules: an install without DESTDIR notes the folders
# that it will make, those of the destinations above that do not exist yet,
# from a list that osvinke_install_folder_modes writes once every rule is given.
install(CODE "set(osvinke_install_folders_file \"${PROJECT_BINARY_DIR}/OsvinkeInstallFolders.cmake\")")
install(CODE [[
    set(osvinke_folders_made)
    if("$ENV{DESTDIR}" STREQUAL "")
        include("${osvinke_install_folders_file}")
        foreach(destination IN LISTS osvinke_install_folders)
            if(IS_ABSOLUTE "${destination}")
                set(folder "${destination}")
            else()
                set(folder "${CMAKE_INSTALL_PREFIX}/${destination}")
            endif()
            while(NOT IS_DIRECTORY "${folder}" AND NOT folder STREQUAL "/")
                list(APPEND osvinke_folders_made "${folder}")
                get_filename_component(folder "${folder}" DIRECTORY)
            endwhile()
        endforeach()
        list(REMOVE_DUPLICATES osvinke_folders_made)
    endif()
]])

# Call last, once every install rule is given.
function(osvinke_install_folder_modes)
    get_property(folders GLOBAL PROPERTY OSVINKE_INSTALL_FOLDERS)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/OsvinkeInstallFolders.cmake
        CONTENT "set(osvinke_install_folders [==[@folders@]==])\n" @ONLY)
    install(CODE [[
        # Without DESTDIR: the folders that this install made.
        foreach(folder IN LISTS osvinke_folders_made)
            if(IS_DIRECTORY "${folder}")
                file(CHMOD "${folder}" PERMISSIONS
                    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
            endif()
        endforeach()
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
