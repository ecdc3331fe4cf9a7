# The window's icon as pixels built into the program: the images of the
# Windows icon (packaging/windows/osvinke.ico, made from the SVG icons by
# packaging/windows/make-icon.sh) at the sizes taskbars use, decoded here at
# configure time into a header, so that the program reads no file to show
# its icon and the window and osvinke.exe show the same pixels.
#
# osvinke_window_icon(TARGET target ICO file SIZES size...) makes
# window_icon_pixels.hpp in the build tree and puts its folder on target's
# include path and in OSVINKE_WINDOW_ICON_FOLDER, for the tests that compare
# the window's icon with it; the header holds windowIcon::images, {size, RGBA rows from
# the top} for each size, smallest first.

# The little-endian number of `count` bytes at byte `at` of the hex `data`.
function(osvinke_icon_number data at count out)
    set(value "")
    foreach(i RANGE 1 ${count})
        math(EXPR position "(${at} + ${count} - ${i}) * 2")
        string(SUBSTRING "${data}" ${position} 2 byte)
        string(APPEND value "${byte}")
    endforeach()
    math(EXPR value "0x${value}")
    set(${out} ${value} PARENT_SCOPE)
endfunction()

function(osvinke_window_icon)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;ICO" "SIZES")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${arg_ICO}")
    file(READ "${arg_ICO}" ico HEX)
    osvinke_icon_number("${ico}" 4 2 count)
    set(arrays "")
    set(images "")
    foreach(size IN LISTS arg_SIZES)
        # The directory entry of this size.
        set(found OFF)
        math(EXPR last "${count} - 1")
        foreach(entry RANGE ${last})
            math(EXPR at "6 + 16 * ${entry}")
            osvinke_icon_number("${ico}" ${at} 1 width)
            math(EXPR at_offset "${at} + 12")
            osvinke_icon_number("${ico}" ${at_offset} 4 offset)
            if(width EQUAL size)
                set(found ON)
                break()
            endif()
        endforeach()
        if(NOT found)
            message(FATAL_ERROR "${arg_ICO} has no ${size} x ${size} image")
        endif()
        # A 32-bit bitmap: a 40-byte header, then BGRA rows from the bottom,
        # then the AND mask, which the alpha makes redundant.
        osvinke_icon_number("${ico}" ${offset} 4 header)
        math(EXPR at "${offset} + 8")
        osvinke_icon_number("${ico}" ${at} 4 doubled_height)
        math(EXPR at "${offset} + 14")
        osvinke_icon_number("${ico}" ${at} 2 bits)
        math(EXPR expected_height "2 * ${size}")
        if(NOT header EQUAL 40 OR NOT bits EQUAL 32 OR NOT doubled_height EQUAL expected_height)
            message(FATAL_ERROR "The ${size} x ${size} image of ${arg_ICO} is no 32-bit bitmap")
        endif()
        math(EXPR row_chars "${size} * 8")
        set(rows "")
        math(EXPR top "${size} - 1")
        foreach(row RANGE ${top} 0 -1)
            math(EXPR position "(${offset} + 40) * 2 + ${row} * ${row_chars}")
            string(SUBSTRING "${ico}" ${position} ${row_chars} pixels)
            string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\3,0x\\2,0x\\1,0x\\4," pixels "${pixels}")
            string(APPEND rows "    ${pixels}\n")
        endforeach()
        string(APPEND arrays "inline constexpr std::uint8_t rgba${size}[${size} * ${size} * 4] = {\n${rows}};\n")
        string(APPEND images "    {${size}, rgba${size}},\n")
    endforeach()

    file(RELATIVE_PATH source "${PROJECT_SOURCE_DIR}" "${arg_ICO}")
    set(folder "${PROJECT_BINARY_DIR}/window-icon")
    file(CONFIGURE OUTPUT ${folder}/window_icon_pixels.hpp @ONLY CONTENT [[#pragma once

// The window's icon, decoded from @source@ by
// cmake/OsvinkeWindowIcon.cmake: do not edit.

#include <cstdint>

namespace windowIcon
{
struct Image
{
    unsigned int size;          // width and height
    const std::uint8_t* rgba;   // rows from the top
};

@arrays@
inline constexpr Image images[] = {
@images@};
} // namespace windowIcon
]])
    target_include_directories(${arg_TARGET} PRIVATE "${folder}")
    set(OSVINKE_WINDOW_ICON_FOLDER ${folder} PARENT_SCOPE)
endfunction()
