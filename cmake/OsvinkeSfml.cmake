# SFML's graphics, window and system modules: an installed SFML 2.5 or later
# where there is one, else an installed SFML 3, otherwise SFML's release
# (sfml-release.txt) built here and linked in statically. A machine without
# network names a local copy of that release's source with
# FETCHCONTENT_SOURCE_DIR_SFML.

include(FetchContent)

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/sfml-release.txt release REGEX "^[0-9]")
string(REPLACE " " ";" release "${release}")
list(GET release 0 OSVINKE_SFML_RELEASE)
list(GET release 1 release_commit)
list(GET release 2 release_repository)
set(OSVINKE_SFML_GIT_REPOSITORY ${release_repository} CACHE STRING "Where SFML is fetched from")
set(OSVINKE_SFML_GIT_TAG ${release_commit} CACHE STRING "The SFML commit that is fetched")

# Makes the target osvinke_sfml, which brings SFML's graphics, window and
# system modules, whatever their major; sets OSVINKE_SFML_FROM_DEBIAN to
# whether the SFML in use is one of Debian's packages, and
# OSVINKE_SFML_VERSION to its major.minor version. Says in one line which
# SFML it is and where it comes from.
function(osvinke_provide_sfml)
    add_library(osvinke_sfml INTERFACE)
    if(NOT OSVINKE_FETCH_SFML)
        # SFML 2 first; SFML 3 capitalised its components and its targets.
        find_package(SFML 2.5 COMPONENTS graphics window system QUIET)
        if(SFML_FOUND)
            target_link_libraries(osvinke_sfml INTERFACE sfml-graphics)
        else()
            find_package(SFML 3 COMPONENTS Graphics Window System QUIET)
            if(SFML_FOUND)
                target_link_libraries(osvinke_sfml INTERFACE SFML::Graphics)
            endif()
        endif()
        if(SFML_FOUND)
            set(OSVINKE_SFML_VERSION "${SFML_VERSION_MAJOR}.${SFML_VERSION_MINOR}" PARENT_SCOPE)
            set(from_debian OFF)
            set(origin "${SFML_DIR}")
            find_program(OSVINKE_DPKG_QUERY dpkg-query)
            if(OSVINKE_DPKG_QUERY)
                execute_process(COMMAND ${OSVINKE_DPKG_QUERY} --search "${SFML_DIR}/SFMLConfig.cmake"
                    RESULT_VARIABLE not_packaged OUTPUT_VARIABLE owner ERROR_QUIET)
                if(not_packaged EQUAL 0)
                    set(from_debian ON)
                    string(REGEX REPLACE ":.*" "" owner "${owner}")
                    set(origin "Debian's ${owner}, ${SFML_DIR}")
                endif()
            endif()
            set(OSVINKE_SFML_FROM_DEBIAN ${from_debian} PARENT_SCOPE)
            message(STATUS "SFML: ${SFML_VERSION}, installed (${origin})")
            return()
        endif()
        unset(SFML_FOUND)
        unset(SFML_FOUND CACHE)
        set(reason "no SFML 2.5 or later is installed")
    else()
        set(reason "OSVINKE_FETCH_SFML is on")
    endif()
    if(FETCHCONTENT_SOURCE_DIR_SFML)
        set(origin "${FETCHCONTENT_SOURCE_DIR_SFML}")
    else()
        set(origin "${OSVINKE_SFML_GIT_REPOSITORY}")
    endif()
    message(STATUS "SFML: ${OSVINKE_SFML_RELEASE}, built here from ${origin}, as ${reason}")

    # Only what the program uses, linked into it statically. These settings
    # stay within this function and so within SFML's own build.
    set(BUILD_SHARED_LIBS OFF)
    set(SFML_BUILD_AUDIO OFF)
    set(SFML_BUILD_NETWORK OFF)
    set(SFML_BUILD_EXAMPLES OFF)
    set(SFML_BUILD_DOC OFF)
    set(SFML_INSTALL_PKGCONFIG_FILES OFF)
    # SFML's libraries and headers are not part of the program's installation.
    set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME sfml)
    # A cross build searches only the target's root, which would re-root SFML's
    # search for the libraries it bundles (FreeType among them) under extlibs/.
    set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
    set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
    # That search must still never take the build machine's own headers and
    # libraries for the target's: those of the host's FreeType, say.
    if(CMAKE_CROSSCOMPILING)
        set(CMAKE_IGNORE_PREFIX_PATH /usr /usr/local)
        set(CMAKE_IGNORE_PATH /usr/include /usr/include/freetype2 /usr/local/include /usr/local/include/freetype2)
    endif()

    set(system)
    if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.25)
        set(system SYSTEM) # SFML's headers are not held to the project's warnings
    endif()
    FetchContent_Declare(SFML
        GIT_REPOSITORY "${OSVINKE_SFML_GIT_REPOSITORY}"
        GIT_TAG "${OSVINKE_SFML_GIT_TAG}"
        ${system})
    # SFML's release asks for CMake 3.7.2, whose compatibility CMake 3.31 and
    # later warn they will drop. That is SFML's to change, so its build runs
    # with deprecation warnings off (CMake reads the cached setting only),
    # and the setting is put back after it.
    if(DEFINED CACHE{CMAKE_WARN_DEPRECATED})
        set(warn_deprecated "$CACHE{CMAKE_WARN_DEPRECATED}")
    endif()
    set(CMAKE_WARN_DEPRECATED OFF CACHE BOOL "" FORCE)
    FetchContent_MakeAvailable(SFML)
    if(DEFINED warn_deprecated)
        set(CMAKE_WARN_DEPRECATED "${warn_deprecated}" CACHE BOOL "" FORCE)
    else()
        unset(CMAKE_WARN_DEPRECATED CACHE)
    endif()
    target_link_libraries(osvinke_sfml INTERFACE sfml-graphics)
    string(REGEX MATCH "^[0-9]+[.][0-9]+" built "${OSVINKE_SFML_RELEASE}")
    set(OSVINKE_SFML_VERSION ${built} PARENT_SCOPE)
    set(OSVINKE_SFML_FROM_DEBIAN OFF PARENT_SCOPE)
endfunction()
