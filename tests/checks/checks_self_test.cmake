# The suite's own checks, each tried on inputs that are wrong in one way:
# each must fail, saying what is wrong, and take the right input.
#
#     cmake -D CHECKS=tests/checks -D WORK=folder -P checks_self_test.cmake

cmake_minimum_required(VERSION 3.18)
file(REMOVE_RECURSE "${WORK}")
set(failures)

# expect(NAME FAILS|PASSES SAID SCRIPT -D...): runs the check SCRIPT with the
# definitions (a .sh one with bash, and none); where it FAILS, what it says
# must hold SAID.
function(expect name outcome said script)
    if(script MATCHES "\\.sh$")
        set(command bash "${script}")
    elseif(IS_ABSOLUTE "${script}")
        set(command "${CMAKE_COMMAND}" ${ARGN} -P "${script}")
    else()
        set(command "${CMAKE_COMMAND}" ${ARGN} -P "${CHECKS}/${script}")
    endif()
    execute_process(COMMAND ${command}
        OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE failed)
    string(REGEX REPLACE "[ \n]+" " " errors "${errors}")
    if(outcome STREQUAL FAILS AND NOT failed)
        set(fault "${name}: ${script} took it")
    elseif(outcome STREQUAL FAILS AND NOT errors MATCHES "${said}")
        set(fault "${name}: ${script} did not say \"${said}\": ${errors}")
    elseif(outcome STREQUAL PASSES AND failed)
        set(fault "${name}: ${script} failed: ${errors}")
    else()
        return()
    endif()
    set(failures ${failures} "${fault}" PARENT_SCOPE)
endfunction()

# This test's own judgement first, on judges that are wrong on purpose: one
# that takes everything, one that rejects without saying why, and one that
# rejects everything. Each must be named, and nothing else.
file(WRITE ${WORK}/judges/takes-everything.cmake "message(STATUS \"all is well\")\n")
file(WRITE ${WORK}/judges/says-nothing.cmake "message(FATAL_ERROR \"no\")\n")
expect("a judge that takes everything" FAILS "wrong" ${WORK}/judges/takes-everything.cmake)
expect("a judge that does not say how" FAILS "the member is missing" ${WORK}/judges/says-nothing.cmake)
expect("a judge that rejects everything" PASSES "" ${WORK}/judges/says-nothing.cmake)
set(wanted "^a judge that takes everything: .*takes-everything.cmake took it$"
    "^a judge that does not say how: .*says-nothing.cmake did not say \"the member is missing\": .*no $"
    "^a judge that rejects everything: .*says-nothing.cmake failed: .*no $")
list(LENGTH failures found)
set(judged ON)
foreach(i RANGE 2)
    list(GET wanted ${i} pattern)
    if(found EQUAL 3)
        list(GET failures ${i} failure)
        if(NOT failure MATCHES "${pattern}")
            set(judged OFF)
        endif()
    endif()
endforeach()
if(NOT found EQUAL 3 OR NOT judged)
    list(JOIN failures "\n  " listed)
    message(FATAL_ERROR "this self-test's judgement is wrong: on judges that are wrong on purpose it found\n  ${listed}")
endif()
set(failures)

# The docs check, in a tree of its own whose README names a file, a part and
# a preset that are not there, and then in one where all of them are.
set(tree ${WORK}/docs-tree)
file(MAKE_DIRECTORY ${tree}/tests/checks ${tree}/scripts ${tree}/docs ${tree}/src)
file(COPY ${CHECKS}/docs_check.sh DESTINATION ${tree}/tests/checks)
file(WRITE ${tree}/scripts/test-parts "# part needs\nunit test-build\n")
file(WRITE ${tree}/CMakePresets.json "{\"configurePresets\": [{\"name\": \"test\"}]}\n")
file(WRITE ${tree}/src/main.cpp "")
file(WRITE ${tree}/tests/a_test.cpp "TEST_P(Some, Thing)\nconst Row rows[] = {Row(\"Row\")};\n")
file(WRITE ${tree}/tests/CMakeLists.txt "osvinke_add_check(Some.Check LABEL unit)\n")
foreach(case "a missing file|FAILS|names src/missing.cpp|`src/missing.cpp`"
        "a missing test|FAILS|names the test Some.Other, which no test defines|`Some.Other`"
        "a missing row|FAILS|names the test Some.Thing/Other, whose row Other no table|`Some.Thing/Other`"
        "a missing part|FAILS|runs ./test.sh nothing, which is no part|`./test.sh nothing`"
        "a missing preset|FAILS|names the preset other|`cmake --preset other`"
        "a missing guide|FAILS|links docs/missing.md|[guide](docs/missing.md)"
        "all there|PASSES||`src/main.cpp`, `./test.sh unit`, `cmake --preset test`, `Some.Thing/Row`, `Some.Check`")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 outcome)
    list(GET case 2 said)
    list(GET case 3 text)
    file(WRITE ${tree}/README.md "${text}\n")
    expect("docs, ${name}" ${outcome} "${said}" ${tree}/tests/checks/docs_check.sh)
endforeach()

# The made-up session: anything written there, a file without a dot or an
# empty folder too, is named.
set(session ${WORK}/session)
foreach(case "nothing written|PASSES||" "a file|FAILS|home/.Xauthority|home/.Xauthority"
        "a file without a dot|FAILS|run/bus|run/bus" "an empty folder|FAILS|home/.cache/mesa|home/.cache/mesa/")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 outcome)
    list(GET case 2 said)
    list(GET case 3 written)
    expect("session, ${name}" PASSES "" made_up_session_check.cmake -D FOLDER=${session} -D STEP=make)
    if(written MATCHES "/$")
        file(MAKE_DIRECTORY ${session}/${written})
    elseif(written)
        file(WRITE ${session}/${written} "")
    endif()
    expect("session, ${name}" ${outcome} "${said}" made_up_session_check.cmake -D FOLDER=${session} -D STEP=check)
endforeach()

# The folders beside the session, where Wine's menu builder would write.
expect("session, beside it" PASSES "" made_up_session_check.cmake -D FOLDER=${session} -D ALSO=${WORK}/menus -D STEP=make)
file(WRITE ${WORK}/menus/data/applications/wine/Programs/OSVINKE.desktop "")
expect("session, a menu entry beside it" FAILS "OSVINKE.desktop" made_up_session_check.cmake
    -D FOLDER=${session} -D ALSO=${WORK}/menus -D STEP=check)

# The presets: a test preset that passes without a test, whichever way it
# says so, and a build outside build/.
set(presets_cases
    "as they should be|PASSES||\"noTestsAction\": \"error\"|\${sourceDir}/build/a"
    "no noTestsAction|FAILS|the test preset t passes where it runs no test||\${sourceDir}/build/a"
    "noTestsAction ignore|FAILS|the test preset t passes where it runs no test|\"noTestsAction\": \"ignore\"|\${sourceDir}/build/a"
    "noTestsAction default|FAILS|the test preset t passes|\"noTestsAction\": \"default\"|\${sourceDir}/build/a"
    "built beside the sources|FAILS|the configure preset a builds in|\"noTestsAction\": \"error\"|\${sourceDir}/out/a")
foreach(case IN LISTS presets_cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 outcome)
    list(GET case 2 said)
    list(GET case 3 action)
    list(GET case 4 folder)
    file(WRITE ${WORK}/presets.json "{\"version\": 6,
  \"configurePresets\": [{\"name\": \"a\", \"binaryDir\": \"${folder}\"}],
  \"testPresets\": [{\"name\": \"base\", \"hidden\": true, \"execution\": {${action}}},
                    {\"name\": \"t\", \"inherits\": \"base\", \"configurePreset\": \"a\"}]}\n")
    expect("presets, ${name}" ${outcome} "${said}" presets_check.cmake -D PRESETS=${WORK}/presets.json)
endforeach()

# The Windows zip: a member missing, or one too many, before the program in
# it is read at all.
set(top osvinke-1.0.0-win64)
foreach(case "a member missing|README.md;osvinke.exe" "a member too many|README.md;copyright.txt;osvinke.exe;extra.dll"
        "the members in another folder|README.md;copyright.txt;osvinke.exe")
    string(REPLACE "|" ";" case "${case}")
    list(POP_FRONT case name)
    set(folder ${top})
    if(name MATCHES "another folder")
        set(folder osvinke)
    endif()
    file(REMOVE_RECURSE ${WORK}/zip)
    set(members)
    foreach(member IN LISTS case)
        file(WRITE ${WORK}/zip/${folder}/${member} "")
        list(APPEND members ${folder}/${member})
    endforeach()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf ${WORK}/package.zip --format=zip ${members}
        WORKING_DIRECTORY ${WORK}/zip)
    expect("zip, ${name}" FAILS "the zip holds" windows_package_check.cmake
        -D ZIP=${WORK}/package.zip -D TOP=${top} -D OBJDUMP=false -D WORK=${WORK}/unpacked)
endforeach()

# The docs check, on a copy of the tree whose prose says another figure than
# its record: a second count, a count that no record can have, none at all.
get_filename_component(source "${CHECKS}/../.." ABSOLUTE)
set(tree ${WORK}/tree)
file(COPY ${source}/bench ${source}/cmake ${source}/docs ${source}/packaging ${source}/scripts ${source}/src
    ${source}/tests ${source}/CMakeLists.txt ${source}/CMakePresets.json ${source}/README.md ${source}/CONTRIBUTING.md ${source}/run.sh
    ${source}/package.sh ${source}/test.sh DESTINATION ${tree})
foreach(case "as it is|PASSES||README.md|x|x"
        "a second count|FAILS|README.md says .*12 line vertices|README.md|line vertices|line vertices, 12 line vertices"
        "a second count of pentagons|FAILS|README.md says .*12 pentagons|README.md|pentagons,|pentagons, 12 pentagons,"
        "a count no record has|FAILS|packaging/osvinke.1 says .*zero generations|packaging/osvinke.1|generations.|zero generations."
        "no count|FAILS|osvinke.metainfo.xml.in says \"nothing\"|packaging/osvinke.metainfo.xml.in|generations|stages"
        "a manager without its line|FAILS|table has no line for jwm of others, which|tests/support/window-managers|twm |jwm            jwm           others\ntwm "
        "a line without its manager|FAILS|table names icewm of others, which|tests/support/window-managers|icewm          icewm         others\n|"
        "a manager of another desktop|FAILS|table has no line for marco of GNOME|tests/support/window-managers|MATE|GNOME"
        "a part left out of main|FAILS|says main stands for unit window package scripts benchmark, where scripts/test-parts has unit window package scripts|scripts/test-parts|main = unit window package scripts benchmark|main = unit window package scripts"
        "main said otherwise|FAILS|says main stands for unit window, where|docs/testing.md|`unit window package scripts benchmark`|`unit window`"
        "a promise's test renamed|FAILS|names the test ProgramWindow.StretchesTheFigureWithTheWindow, which no test|tests/window_test.cpp|StretchesTheFigureWithTheWindow)|StretchesTheFigure)")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 outcome)
    list(GET case 2 said)
    list(GET case 3 file)
    list(GET case 4 from)
    list(GET case 5 to)
    file(READ ${source}/${file} text)
    string(REPLACE "${from}" "${to}" text "${text}")
    file(WRITE ${tree}/${file} "${text}")
    expect("docs, ${name}" ${outcome} "${said}" ${tree}/tests/checks/docs_check.sh)
    get_filename_component(folder ${tree}/${file} DIRECTORY)
    file(COPY ${source}/${file} DESTINATION ${folder})
endforeach()

# SFML's release: the commit that its file names against what a made-up git
# says of the tag, annotated or not, and against a repository that cannot be
# reached or has no such tag.
set(tag "2.6.2")
set(good 5383d2b3948f805af55c9f8a4587ac72ec5981d1)
file(WRITE ${WORK}/sfml/release.txt "# SFML\n${tag} ${good} https://example.invalid/SFML.git\n")
file(WRITE ${WORK}/sfml/wrong.txt "${tag} 1111111111111111111111111111111111111111 https://example.invalid/SFML.git\n")
file(WRITE ${WORK}/sfml/unnamed.txt "2.6.2\n")
foreach(kind IN ITEMS annotated light offline untagged)
    set(said "")
    if(kind STREQUAL "annotated")
        set(said "printf '9999999999999999999999999999999999999999\\trefs/tags/${tag}\\n${good}\\trefs/tags/${tag}^{}\\n'")
    elseif(kind STREQUAL "light")
        set(said "printf '${good}\\trefs/tags/${tag}\\n'")
    elseif(kind STREQUAL "offline")
        set(said "echo 'fatal: unable to access' >&2; exit 128")
    endif()
    file(WRITE ${WORK}/sfml/git-${kind} "#!/bin/sh\n${said}\n")
    file(CHMOD ${WORK}/sfml/git-${kind} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
foreach(case
        "an annotated tag of the commit named|PASSES||release|annotated"
        "a tag of the commit named|PASSES||release|light"
        "a repository that cannot be reached|PASSES||release|offline"
        "a commit that is not the tag's|FAILS|names commit 1111111111111111111111111111111111111111 for SFML 2.6.2, where its tag names ${good}|wrong|annotated"
        "a lightweight tag of another commit|FAILS|where its tag names ${good}|wrong|light"
        "a repository without the tag|FAILS|has no tag 2.6.2|release|untagged"
        "a file that names no commit|FAILS|names no release, commit and repository|unnamed|light")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 outcome)
    list(GET case 2 said)
    list(GET case 3 file)
    list(GET case 4 git)
    expect("SFML's release, ${name}" ${outcome} "${said}" sfml_release_check.cmake
        -D RELEASE=${WORK}/sfml/${file}.txt -D GIT=${WORK}/sfml/git-${git})
endforeach()

file(REMOVE_RECURSE "${WORK}")
if(failures)
    list(JOIN failures "\n  " listed)
    message(FATAL_ERROR "checks that take what they should reject:\n  ${listed}")
endif()
