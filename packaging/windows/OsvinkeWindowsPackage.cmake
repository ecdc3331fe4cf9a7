# The Windows program's resources (its icon, version details and manifest),
# and its two downloads, made by cpack side by side: the zip, osvinke.exe
# with the README and the copyright notice, and an installer of the same
# files with a Start-menu shortcut and an entry in Apps & features.

enable_language(RC)

set(CPACK_PACKAGE_NAME osvinke)
set(CPACK_PACKAGE_VENDOR "The OSVINKE developers")

file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/copyright OSVINKE_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
set(windows ${PROJECT_SOURCE_DIR}/packaging/windows)
set(OSVINKE_WINDOWS_ICON ${windows}/osvinke.ico)
set(OSVINKE_WINDOWS_MANIFEST ${PROJECT_BINARY_DIR}/osvinke.exe.manifest)
configure_file(${windows}/osvinke.exe.manifest.in ${OSVINKE_WINDOWS_MANIFEST} @ONLY)
configure_file(${windows}/osvinke.rc.in ${PROJECT_BINARY_DIR}/osvinke.rc @ONLY)
# A library of its own, since the compiler's warnings are no options of the
# resource compiler's.
add_library(osvinke_resources OBJECT ${PROJECT_BINARY_DIR}/osvinke.rc)
target_link_libraries(osvinke PRIVATE osvinke_resources)
if(MSVC)
    # The linker merges it into the manifest it makes.
    target_sources(osvinke PRIVATE ${OSVINKE_WINDOWS_MANIFEST})
else()
    set_source_files_properties(${PROJECT_BINARY_DIR}/osvinke.rc PROPERTIES
        COMPILE_DEFINITIONS OSVINKE_EMBED_MANIFEST
        OBJECT_DEPENDS "${OSVINKE_WINDOWS_ICON};${OSVINKE_WINDOWS_MANIFEST}")
endif()

install(TARGETS osvinke RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION . RENAME copyright.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME "osvinke-${PROJECT_VERSION}-win64")
set(CPACK_STRIP_FILES ON)
# The program's own files, without SFML's where SFML is built here.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};osvinke;/")

# The installer, where NSIS is at hand (Debian's package nsis).
find_program(OSVINKE_MAKENSIS makensis)
if(OSVINKE_MAKENSIS)
    list(APPEND CPACK_GENERATOR NSIS)
else()
    message(STATUS "Making no Windows installer: makensis (NSIS, Debian package nsis) not found")
endif()
set(CPACK_NSIS_EXECUTABLE "${OSVINKE_MAKENSIS}")
set(CPACK_NSIS_PACKAGE_NAME OSVINKE)
set(CPACK_NSIS_DISPLAY_NAME OSVINKE)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY OSVINKE)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY OSVINKE)
# The Start menu's OSVINKE, for osvinke.exe at the top of the installation.
set(CPACK_PACKAGE_EXECUTABLES osvinke OSVINKE)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_INSTALLED_ICON_NAME osvinke.exe)
set(CPACK_NSIS_MUI_ICON ${OSVINKE_WINDOWS_ICON})
set(CPACK_NSIS_MUI_UNIICON ${OSVINKE_WINDOWS_ICON})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/packaging/copyright)
# A 64-bit installer: NSIS's default stub is 32-bit. Its own version details,
# and no build times: NSIS would otherwise record each file's.
string(CONCAT CPACK_NSIS_DEFINES
    "  Target amd64-unicode\n"
    "  SetDateSave off\n"
    "  VIProductVersion ${PROJECT_VERSION}.0\n"
    "  VIFileVersion ${PROJECT_VERSION}.0\n"
    "  VIAddVersionKey /LANG=1033 ProductName \"OSVINKE\"\n"
    "  VIAddVersionKey /LANG=1033 FileDescription \"OSVINKE installer\"\n"
    "  VIAddVersionKey /LANG=1033 CompanyName \"${CPACK_PACKAGE_VENDOR}\"\n"
    "  VIAddVersionKey /LANG=1033 LegalCopyright \"${OSVINKE_COPYRIGHT}\"\n"
    "  VIAddVersionKey /LANG=1033 FileVersion \"${PROJECT_VERSION}\"\n"
    "  VIAddVersionKey /LANG=1033 ProductVersion \"${PROJECT_VERSION}\"\n")
# The installer's files by name, the ones installed above: CPack would list
# them in the order the file system lists its staging folder, which would
# change the installer's bytes from one build to the next.
set(CPACK_NSIS_FULL_INSTALL)
set(CPACK_NSIS_DELETE_FILES)
foreach(file README.md copyright.txt osvinke.exe)
    string(APPEND CPACK_NSIS_FULL_INSTALL "  File \"\${INST_DIR}\\${file}\"\n")
    string(APPEND CPACK_NSIS_DELETE_FILES "  Delete \"\$INSTDIR\\${file}\"\n")
endforeach()
# CPack's uninstaller leaves the vendor's own key behind.
string(CONCAT CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
    "  DeleteRegKey SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}\"\n"
    "  DeleteRegKey /ifempty SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\"\n")
# The values above as they stand, quotes and backslashes included.
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
