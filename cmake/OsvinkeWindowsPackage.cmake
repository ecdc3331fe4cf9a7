# The Windows zip: osvinke.exe with the README and the copyright notice.

install(TARGETS osvinke RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION . RENAME copyright.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME osvinke)
set(CPACK_PACKAGE_VENDOR "The OSVINKE developers")
set(CPACK_PACKAGE_FILE_NAME "osvinke-${PROJECT_VERSION}-win64")
set(CPACK_STRIP_FILES ON)
# The program's own files, without SFML's where SFML is built here.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};osvinke;/")
include(CPack)
