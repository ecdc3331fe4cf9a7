# Checks the Windows zip: it holds osvinke.exe, the README and the copyright
# notice and nothing else, and the program is a stripped console program that
# needs no DLL beyond Windows' own. Where NSIS_SCRIPT names the installer's
# script, its licence page must show LICENSE.
#
#     cmake -D ZIP=... -D TOP=folder-in-zip -D OBJDUMP=... -D WORK=scratch-folder
#           [-D NSIS_SCRIPT=project.nsi -D LICENSE=copyright] -P windows_package_check.cmake

cmake_minimum_required(VERSION 3.18)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${ZIP}" WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot unpack ${ZIP}")
endif()

file(GLOB_RECURSE held RELATIVE "${WORK}" "${WORK}/*")
list(SORT held)
set(expected "${TOP}/README.md" "${TOP}/copyright.txt" "${TOP}/osvinke.exe")
if(NOT held STREQUAL expected)
    message(FATAL_ERROR "the zip holds\n  ${held}\nnot\n  ${expected}")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${WORK}/${TOP}/osvinke.exe"
    OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} cannot read osvinke.exe")
endif()
if(NOT headers MATCHES "Subsystem[ \t]+0*3[ \t]+\\(Windows CUI\\)")
    message(FATAL_ERROR "osvinke.exe is not a console program")
endif()

# Windows' own libraries, and Microsoft's C runtime that every Windows has.
set(windows_dlls ADVAPI32.DLL GDI32.DLL KERNEL32.DLL MSVCRT.DLL OPENGL32.DLL USER32.DLL WINMM.DLL)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
    message(FATAL_ERROR "osvinke.exe imports no DLL at all")
endif()
foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOUPPER "${dll}" dll)
    if(NOT dll IN_LIST windows_dlls)
        message(FATAL_ERROR "osvinke.exe needs ${dll}, which Windows does not have")
    endif()
endforeach()

# Symbols and debugging information more than double the download.
execute_process(COMMAND "${OBJDUMP}" --syms --section-headers "${WORK}/${TOP}/osvinke.exe"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} cannot read osvinke.exe's symbols")
endif()
if(NOT symbols MATCHES "SYMBOL TABLE:\nno symbols" OR symbols MATCHES "\\.debug_")
    message(FATAL_ERROR "osvinke.exe in the zip is not stripped")
endif()

# The installer's licence page, as makensis built it: the project's own
# copyright notice, not CPack's stand-in licence.
if(NSIS_SCRIPT)
    file(STRINGS "${NSIS_SCRIPT}" pages REGEX "MUI_PAGE_LICENSE")
    if(NOT pages MATCHES "MUI_PAGE_LICENSE \"([^\"]+)\"")
        message(FATAL_ERROR "the installer shows no licence page")
    endif()
    file(READ "${CMAKE_MATCH_1}" shown)
    file(READ "${LICENSE}" notice)
    if(NOT shown STREQUAL notice)
        message(FATAL_ERROR "the installer's licence page shows ${CMAKE_MATCH_1}, not the project's copyright notice:\n${shown}")
    endif()
endif()
