# Finding what each part of the test suite needs. A part whose tools are
# missing is left out with a message naming them and the Debian packages that
# bring them; with OSVINKE_REQUIRE_TESTS every such message is an error.

# Notes that NAME is missing, which the Debian package PACKAGE brings.
function(osvinke_note_missing name package)
    set_property(GLOBAL APPEND PROPERTY OSVINKE_MISSING "${name} (Debian package ${package})")
endfunction()

# find_program into VARIABLE, noting NAME as missing where it is not found.
function(osvinke_need_program variable name package)
    find_program(${variable} ${name})
    if(NOT ${variable})
        osvinke_note_missing(${name} ${package})
    endif()
endfunction()

# Sets RESULT to whether the part PART can be built: true where nothing has
# been noted missing since the last call. Starts the next part's notes afresh.
function(osvinke_test_part part result)
    get_property(missing GLOBAL PROPERTY OSVINKE_MISSING)
    set_property(GLOBAL PROPERTY OSVINKE_MISSING "")
    if(NOT missing)
        set(${result} ON PARENT_SCOPE)
        return()
    endif()
    list(JOIN missing ", " listed)
    if(OSVINKE_REQUIRE_TESTS)
        message(FATAL_ERROR "Cannot build the ${part}; missing: ${listed}")
    endif()
    message(STATUS "Leaving out the ${part}; missing: ${listed}")
    set(${result} OFF PARENT_SCOPE)
endfunction()
