# Checks osvinke.exe's resources as Windows reads them: an icon group with
# every size Explorer and the Start menu ask for (256 as PNG), version details
# that name the project's version in numbers and words, and a manifest that
# asks for Windows 7 to 11, per-monitor DPI awareness, UTF-8 and no elevation.
#
#     cmake -D EXE=... -D VERSION=1.2.3 -D VENDOR=name -D WRESTOOL=... -D ICOTOOL=... -D WORK=scratch-folder -P windows_resources_check.cmake

cmake_minimum_required(VERSION 3.18)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# extract(TYPE FILE): resource type TYPE of the exe, raw, into WORK/FILE.
function(extract type name)
    execute_process(COMMAND "${WRESTOOL}" --extract --raw --type=${type} "${EXE}"
        OUTPUT_FILE "${WORK}/${name}" RESULT_VARIABLE failed)
    file(SIZE "${WORK}/${name}" size)
    if(failed OR size EQUAL 0)
        message(FATAL_ERROR "osvinke.exe has no resource of type ${type} (${name})")
    endif()
endfunction()

# The icon group, as a .ico, and the sizes in it.
execute_process(COMMAND "${WRESTOOL}" --extract --type=14 "${EXE}" OUTPUT_FILE "${WORK}/icon.ico" RESULT_VARIABLE failed)
execute_process(COMMAND "${ICOTOOL}" --list "${WORK}/icon.ico" OUTPUT_VARIABLE icons RESULT_VARIABLE listed)
if(failed OR listed)
    message(FATAL_ERROR "osvinke.exe has no icon group")
endif()
foreach(size 16 20 24 32 40 48 64 256)
    if(NOT icons MATCHES "--width=${size} --height=${size} ")
        message(FATAL_ERROR "osvinke.exe's icon has no ${size} x ${size} image:\n${icons}")
    endif()
endforeach()
# A 256-pixel image is kept as PNG, as Windows Vista and later expect.
execute_process(COMMAND "${WRESTOOL}" --list --type=3 "${EXE}" OUTPUT_VARIABLE images)
string(REGEX MATCHALL "--name=[0-9]+" names "${images}")
set(png OFF)
foreach(name IN LISTS names)
    string(REPLACE "--name=" "" number "${name}")
    execute_process(COMMAND "${WRESTOOL}" --extract --raw --type=3 --name=${number} "${EXE}"
        OUTPUT_FILE "${WORK}/image-${number}")
    file(READ "${WORK}/image-${number}" signature LIMIT 8 HEX)
    if(signature STREQUAL "89504e470d0a1a0a")
        set(png ON)
    endif()
endforeach()
if(NOT png)
    message(FATAL_ERROR "osvinke.exe's icon keeps no image as PNG")
endif()

# VERSIONINFO: the fixed part's numbers, then the strings, in UTF-16.
extract(16 version.bin)
file(READ "${WORK}/version.bin" hex HEX)
string(FIND "${hex}" "bd04effe" at)
if(at LESS 0)
    message(FATAL_ERROR "osvinke.exe's version details have no fixed part")
endif()
# A 32-bit word of the fixed part, least significant byte first.
function(word index result)
    math(EXPR start "${at} + 8 * ${index}")
    string(SUBSTRING "${hex}" ${start} 8 bytes)
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" bytes "${bytes}")
    math(EXPR value "0x${bytes}")
    set(${result} ${value} PARENT_SCOPE)
endfunction()
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
math(EXPR high "(${major} << 16) | ${minor}")
math(EXPR low "${patch} << 16")
foreach(field "FileVersion;2;3" "ProductVersion;4;5")
    list(GET field 0 name)
    list(GET field 1 first)
    list(GET field 2 second)
    word(${first} got_high)
    word(${second} got_low)
    if(NOT got_high EQUAL high OR NOT got_low EQUAL low)
        message(FATAL_ERROR "osvinke.exe's numeric ${name} is not ${VERSION}.0")
    endif()
endforeach()

execute_process(COMMAND strings --encoding=l "${WORK}/version.bin" OUTPUT_VARIABLE strings RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot read the version strings (strings, Debian package binutils)")
endif()
foreach(pair
        "ProductName\nOSVINKE\n" "FileDescription\nOSVINKE\n"
        "FileVersion\n${VERSION}\n" "ProductVersion\n${VERSION}\n"
        "OriginalFilename\nosvinke.exe\n" "InternalName\nosvinke\n" "CompanyName\n${VENDOR}\n"
        "LegalCopyright\nCopyright ")
    string(FIND "${strings}" "${pair}" found)
    if(found LESS 0)
        string(REPLACE "\n" " = " shown "${pair}")
        message(FATAL_ERROR "osvinke.exe's version details lack ${shown}:\n${strings}")
    endif()
endforeach()

# The manifest.
extract(24 manifest.xml)
file(READ "${WORK}/manifest.xml" manifest)
foreach(wanted
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}" # Windows 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}" # Windows 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}" # Windows 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" # Windows 10 and 11
        ">true/pm</dpiAware>"
        ">PerMonitorV2, PerMonitor</dpiAwareness>"
        ">UTF-8</activeCodePage>")
    string(FIND "${manifest}" "${wanted}" found)
    if(found LESS 0)
        message(FATAL_ERROR "osvinke.exe's manifest lacks ${wanted}:\n${manifest}")
    endif()
endforeach()
# One execution level, and that one without elevation or UI access: Windows
# starts a program that asks for UI access only where it is signed and
# installed under Program Files, and asks for an administrator's consent for
# an elevated one.
string(REGEX MATCHALL "<requestedExecutionLevel[^>]*>" levels "${manifest}")
if(NOT levels STREQUAL "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>")
    message(FATAL_ERROR "osvinke.exe's manifest asks for the execution levels \"${levels}\", "
        "not asInvoker without UI access:\n${manifest}")
endif()

# The manifest's processor is the exe's own, from its PE header: Windows
# refuses to start a program whose manifest names another.
file(READ "${EXE}" pe_offset OFFSET 60 LIMIT 4 HEX)
string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" pe_offset "${pe_offset}")
math(EXPR pe_offset "0x${pe_offset}")
file(READ "${EXE}" header OFFSET ${pe_offset} LIMIT 6 HEX)
string(SUBSTRING "${header}" 8 4 machine)
set(architecture_of_6486 amd64)
set(architecture_of_4c01 x86)
set(architecture_of_64aa arm64)
set(architecture "${architecture_of_${machine}}")
if(NOT header MATCHES "^50450000" OR NOT architecture)
    message(FATAL_ERROR "osvinke.exe's PE header names no machine this check knows: ${header}")
endif()
string(REGEX MATCH "<assemblyIdentity[^>]*processorArchitecture=\"([^\"]*)\"" identity "${manifest}")
if(NOT CMAKE_MATCH_1 STREQUAL architecture)
    message(FATAL_ERROR "osvinke.exe is for ${architecture}, but its manifest names \"${CMAKE_MATCH_1}\"")
endif()

# What Explorer's Details show: an application's version block (VFT_APP, for
# 32-bit Windows and later), and a Translation that names the string table
# it is read from.
word(8 file_os)
word(9 file_type)
if(NOT file_type EQUAL 1 OR NOT file_os EQUAL 0x40004)
    message(FATAL_ERROR "osvinke.exe's version block is no Windows application's (FileOS ${file_os}, FileType ${file_type})")
endif()
# "Translation" in UTF-16, its terminator, padding to 32 bits, then the language and code page.
string(FIND "${hex}" "5400720061006e0073006c006100740069006f006e000000" at_translation)
if(at_translation LESS 0)
    message(FATAL_ERROR "osvinke.exe's version block has no Translation")
endif()
math(EXPR value_at "(${at_translation} / 2 + 24 + 3) / 4 * 4 * 2")
string(SUBSTRING "${hex}" ${value_at} 8 translation)
string(REGEX REPLACE "(..)(..)(..)(..)" "\\2\\1\\4\\3" table "${translation}")
string(TOUPPER "${table}" table)
string(FIND "${strings}" "${table}\n" found)
if(found LESS 0)
    message(FATAL_ERROR "osvinke.exe's Translation names the string table ${table}, which its version block lacks:\n${strings}")
endif()
