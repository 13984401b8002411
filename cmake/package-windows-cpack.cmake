# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE). CPack's NSIS script has no place for makensis's
# Target, which must come first, so the 64-bit installer gets it from a makensis configuration file of its own.
if(CPACK_GENERATOR STREQUAL "NSIS" AND CPACK_SYSTEM_NAME STREQUAL "win64")
  set(ENV{NSISCONFDIR} "${CPACK_ZEPHLOG_SOURCE_DIR}/packaging/windows/nsis-amd64")
endif()
