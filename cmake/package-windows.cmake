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
    # A 64-bit installer for the 64-bit package: it sees the 64-bit system (its registry, Program Files) as the
    # programs it installs do, and it runs under Wine on this machine for its test.
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-windows-cpack.cmake)
    set(CPACK_ZEPHLOG_SOURCE_DIR ${PROJECT_SOURCE_DIR})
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
  ; /COLLECTOR=URL on the command line: the URL runs to the next space (its slashes rule GetOptions out)
  ${GetParameters} $1
  Push $1
  Push "/COLLECTOR="
  Call StrStr
  Pop $2
  StrCmp $2 "" zephlog_collector_read
  StrCpy $2 $2 "" 11
  StrCpy $3 0
  zephlog_collector_end:
    StrCpy $4 $2 1 $3
    StrCmp $4 "" zephlog_collector_cut
    StrCmp $4 " " zephlog_collector_cut
    IntOp $3 $3 + 1
    Goto zephlog_collector_end
  zephlog_collector_cut:
  StrCpy $0 $2 $3
  zephlog_collector_read:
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
