# Debian packages, built with CPack from a build configured with -DCMAKE_INSTALL_PREFIX=/usr (scripts/package.sh):
#   libzephlog1     the shared library (component runtime), and the setup of the shared log directory
#   libzephlog-dev  headers, the .so link, the CMake package and zephlog.pc (component dev)
#   zephlog-tools   the zephlog command, its manual page and bash completion, the example number catalog and the
#                   lnav format (component tools)
# Files that only a Debian package carries are installed with EXCLUDE_FROM_ALL: a component installation (CPack)
# takes them, a plain `cmake --install` does not.
set(zephlog_packages runtime libzephlog1 dev libzephlog-dev tools zephlog-tools)
set(zephlog_debian ${PROJECT_SOURCE_DIR}/packaging/debian)
set(zephlog_debian_build ${PROJECT_BINARY_DIR}/packaging)
get_filename_component(zephlog_log_dir "${ZEPHLOG_LOG_PATH}" DIRECTORY)
set(zephlog_log_file "${ZEPHLOG_LOG_PATH}")

# Debian's changelog, compressed as Debian wants it (gzip -9n: no name or time stamp, so the same bytes each time).
configure_file(${zephlog_debian}/changelog.in ${zephlog_debian_build}/changelog @ONLY)
add_custom_command(OUTPUT ${zephlog_debian_build}/changelog.gz
  COMMAND gzip -9nc ${zephlog_debian_build}/changelog > ${zephlog_debian_build}/changelog.gz
  DEPENDS ${zephlog_debian_build}/changelog)
add_custom_target(zephlog_debian_changelog ALL DEPENDS ${zephlog_debian_build}/changelog.gz)

while(zephlog_packages)
  list(POP_FRONT zephlog_packages component package)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  install(FILES ${zephlog_debian}/copyright ${zephlog_debian_build}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endwhile()

# The log directory: group zephlog and the directory of the log file, 2770 root:zephlog. The maintainer scripts
# apply these on install and undo them on purge.
configure_file(${zephlog_debian}/tmpfiles.conf.in ${zephlog_debian_build}/tmpfiles.conf @ONLY)
install(FILES ${zephlog_debian}/sysusers.conf RENAME zephlog.conf DESTINATION lib/sysusers.d
  COMPONENT runtime EXCLUDE_FROM_ALL)
install(FILES ${zephlog_debian_build}/tmpfiles.conf RENAME zephlog.conf DESTINATION lib/tmpfiles.d
  COMPONENT runtime EXCLUDE_FROM_ALL)
foreach(script postinst postrm)
  configure_file(${zephlog_debian}/${script}.in ${zephlog_debian_build}/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zephlog)
set(CPACK_PACKAGE_VENDOR "The zephlog authors")
set(CPACK_PACKAGE_CONTACT "The zephlog authors <zephlog@zephlog.invalid>")  # the maintainer field: set a real address
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # dpkg-shlibdeps, from dpkg-dev
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # the shlibs file of libzephlog1
# The command links libzephlog.so.1, which no installed package holds yet: dpkg-shlibdeps finds it in the build
# tree and leaves it out, and the tools package depends on libzephlog1 of this version as its component's
# dependency below.
get_target_property(zephlog_library_dir zephlog BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${zephlog_library_dir})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)  # the dependencies between components, with this version

# Descriptions: the first line is each package's own summary, the rest wrapped for an 80-column terminal. CPack
# would put the project's summary in front of them all, unless that summary is its own default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "error log shared by every process on the machine - library
zephlog stores each logged entry (its time, type, number and message lines) as
one record in a circular log file that every process on the machine shares,
under a lock between processes. An entry of the fatal type is shown in a box
and ends the process.
.
This package holds the shared library and sets up the log directory
${zephlog_log_dir} for the members of group zephlog.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${zephlog_debian_build}/postinst ${zephlog_debian_build}/postrm ${zephlog_debian}/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "passwd")  # groupadd where systemd-sysusers is missing

set(CPACK_DEBIAN_DEV_DESCRIPTION "error log shared by every process on the machine - development files
zephlog stores each logged entry (its time, type, number and message lines) as
one record in a circular log file that every process on the machine shares.
.
This package holds the C and C++ headers, the CMake package
(find_package(zephlog)) and the pkg-config file zephlog.pc.")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)

set(CPACK_DEBIAN_TOOLS_DESCRIPTION "error log shared by every process on the machine - command
The zephlog command shows, follows and checks the shared zephlog log file, and
logs entries from shell scripts as logger(1) does for syslog.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# The tools' files in /etc, conffiles that dpkg keeps when an administrator changed them: the commented example of
# the number catalog, and the format that lets lnav read the command's output (lnav reads /etc/lnav/formats/*/).
install(FILES ${PROJECT_SOURCE_DIR}/tools/catalog.example DESTINATION /etc/zephlog COMPONENT tools EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/tools/lnav/zephlog.json DESTINATION /etc/lnav/formats/zephlog COMPONENT tools
  EXCLUDE_FROM_ALL)
file(WRITE ${zephlog_debian_build}/conffiles "/etc/lnav/formats/zephlog/zephlog.json\n/etc/zephlog/catalog.example\n")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${zephlog_debian_build}/conffiles)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)  # libzephlog1: the library `log` stores through, the log directory and its group

include(CPack)
