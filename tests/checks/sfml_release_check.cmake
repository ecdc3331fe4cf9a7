# The commit that cmake/sfml-release.txt names for SFML's release is the one
# that the release's tag names in SFML's repository, which a build fetches
# where no copy of the source is at hand. Where the repository cannot be
# reached (offline), nothing can be known: the check says so and ends with
# SKIP, which ctest counts as skipped, not passed.
#
#     cmake -D RELEASE=cmake/sfml-release.txt [-D GIT=git] -P sfml_release_check.cmake

if(NOT GIT)
    set(GIT git)
endif()
file(STRINGS "${RELEASE}" named REGEX "^[0-9]")
if(NOT named MATCHES "^([^ ]+) ([0-9a-f]+) ([^ ]+)$")
    message(FATAL_ERROR "${RELEASE} names no release, commit and repository: \"${named}\"")
endif()
set(version ${CMAKE_MATCH_1})
set(commit ${CMAKE_MATCH_2})
set(repository ${CMAKE_MATCH_3})

set(ENV{GIT_TERMINAL_PROMPT} 0)
execute_process(COMMAND ${GIT} ls-remote "${repository}" "refs/tags/${version}" "refs/tags/${version}^{}"
    OUTPUT_VARIABLE tags ERROR_VARIABLE error RESULT_VARIABLE failed TIMEOUT 20)
if(failed)
    string(STRIP "${error}" error)
    message("SKIP: ${repository} cannot be reached here, so the commit for SFML ${version} is not checked: ${error}")
    return()
endif()
# An annotated tag names its own object, then the commit under ^{}.
if(tags MATCHES "([0-9a-f]+)\trefs/tags/${version}\\^{}")
    set(tagged ${CMAKE_MATCH_1})
elseif(tags MATCHES "([0-9a-f]+)\trefs/tags/${version}\n")
    set(tagged ${CMAKE_MATCH_1})
else()
    message(FATAL_ERROR "${repository} has no tag ${version}")
endif()
if(NOT tagged STREQUAL commit)
    message(FATAL_ERROR "${RELEASE} names commit ${commit} for SFML ${version}, where its tag names ${tagged}")
endif()
