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
  # The options page offers the PATH and, from packaging/windows/NSIS.InstallOptions.ini.in, the forwarder as a
  # service: given a collector there (or /COLLECTOR=relp://HOST:PORT on a silent install's command line), the
  # installer registers the service zephlog-forward and starts it. The uninstaller removes the service first.
  set(CPACK_VERBATIM_VARIABLES ON)  # the NSIS code below reaches the installer's script as written
  set(CPACK_NSIS_MODIFY_PATH ON)
  set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS [=[
  !include FileFunc.nsh
  !insertmacro MUI_INSTALLOPTIONS_READ $0 "NSIS.InstallOptions.ini" "Field 7" "State"
  ${GetParameters} $1
  ${GetOptions} $1 "/COLLECTOR=" $2
  StrCmp $2 "" +2
    StrCpy $0 $2
  StrCmp $0 "" zephlog_service_done
  nsExec::ExecToLog '"$INSTDIR\bin\zephlog.exe" service install --to "$0"'
  Pop $1
  StrCmp $1 "0" zephlog_service_start
    MessageBox MB_OK|MB_ICONEXCLAMATION "The service zephlog-forward was not registered (see the details). Register it later with: zephlog.exe service install --to relp://HOST:PORT" /SD IDOK
    Goto zephlog_service_done
  zephlog_service_start:
  nsExec::ExecToLog '"$SYSDIR\sc.exe" start zephlog-forward'
  Pop $1
  zephlog_service_done:
]=])
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS [=[
  nsExec::ExecToLog '"$INSTDIR\bin\zephlog.exe" service remove'
  Pop $0
]=])
endif()

include(CPack)
