# Installation (ZEPHLOG_INSTALL): headers, the library, a CMake package (find_package(zephlog) gives
# zephlog::zephlog) and a relocatable pkg-config file. The components are the Debian packages: runtime (the shared
# library), dev (everything for building against it) and tools (the command, see tools/ and docs/).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(zephlog_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zephlog)
set(zephlog_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS zephlog EXPORT zephlogTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES include/zephlog.h include/zephlog_strings.h ${PROJECT_BINARY_DIR}/include/zephlog_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT zephlogTargets NAMESPACE zephlog:: DESTINATION ${zephlog_cmake_dir} COMPONENT dev)

configure_package_config_file(cmake/zephlogConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/zephlogConfig.cmake
  INSTALL_DESTINATION ${zephlog_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zephlogConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zephlogConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/zephlogConfigVersion.cmake
  DESTINATION ${zephlog_cmake_dir} COMPONENT dev)

# The .pc file finds its prefix from its own place, so the package can be installed under any prefix.
file(RELATIVE_PATH zephlog_pc_to_prefix /${zephlog_pkgconfig_dir} /)
string(REGEX REPLACE "/$" "" zephlog_pc_to_prefix "${zephlog_pc_to_prefix}")
if(WIN32)
  set(zephlog_pc_link_flags "")
else()
  get_target_property(zephlog_pc_link_flags zephlog_string_table_export INTERFACE_LINK_OPTIONS)
endif()
configure_file(cmake/zephlog.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zephlog.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zephlog.pc DESTINATION ${zephlog_pkgconfig_dir} COMPONENT dev)

# Installed programs find the installed library through a run path relative to themselves ($ORIGIN/../lib), so an
# install under any prefix starts without LD_LIBRARY_PATH, also once the prefix is moved, as LLVM's tools do. A
# run path the user set (CMAKE_INSTALL_RPATH) is left as it is; the Debian packages have none
# (CMAKE_SKIP_INSTALL_RPATH, scripts/package.sh), since their library is in the linker's own directory.
function(zephlog_install_rpath target destination)
  if(WIN32 OR CMAKE_INSTALL_RPATH OR CMAKE_SKIP_INSTALL_RPATH)
    return()
  endif()
  set(program_dir ${destination})
  cmake_path(ABSOLUTE_PATH program_dir BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX})
  file(RELATIVE_PATH program_to_library ${program_dir} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${program_to_library}")
endfunction()
