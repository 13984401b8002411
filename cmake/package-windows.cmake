# The Windows package, as Windows developers take a library: a ZIP archive (and an installer where NSIS's makensis
# is found) holding zephlog.dll, zephlog.exe, the import library, the headers, the CMake package and the license.
#   cpack -G ZIP --config build/win64/CPackConfig.cmake
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zephlog COMPONENT runtime)

set(CPACK_PACKAGE_NAME zephlog)
set(CPACK_PACKAGE_VENDOR "The zephlog authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Error log shared by every process on the machine")
set(CPACK_PACKAGE_INSTALL_DIRECTORY zephlog)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# One archive with everything, laid out as installed: bin, include, lib, share.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_GENERATOR ZIP)
find_program(ZEPHLOG_MAKENSIS makensis)
if(ZEPHLOG_MAKENSIS)
  list(APPEND CPACK_GENERATOR NSIS)
  set(CPACK_NSIS_EXECUTABLE ${ZEPHLOG_MAKENSIS})
  set(CPACK_NSIS_DISPLAY_NAME "zephlog ${PROJECT_VERSION}")
  set(CPACK_NSIS_PACKAGE_NAME "zephlog ${PROJECT_VERSION}")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  endif()
endif()

include(CPack)
