# Install components: runtime (shared libraries), dev (headers, static
# libraries, CMake and pkg-config files) and tools (programs and units).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(zubi PROPERTIES EXPORT_NAME zubi)
set_target_properties(zubi_kep2 PROPERTIES EXPORT_NAME kep2)
set_target_properties(zubi_zdl PROPERTIES EXPORT_NAME zdl)
if(BUILD_SHARED_LIBS)
  set(zubi_library_kind shared)
else()
  set(zubi_library_kind static)
endif()
set(zubi_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zubi)

install(TARGETS zubi zubi_kep2 zubi_zdl zubi_build_flags EXPORT zubiTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/zubi DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
# zdl_testing.h serves this project's tests from the source tree only.
install(DIRECTORY platform/include/kep2 platform/include/zdl DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
  PATTERN zdl_testing.h EXCLUDE)
install(EXPORT zubiTargets NAMESPACE zubi:: FILE zubiTargets-${zubi_library_kind}.cmake
  DESTINATION ${zubi_cmake_dir} COMPONENT dev)

configure_package_config_file(cmake/zubiConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/zubiConfig.cmake
  INSTALL_DESTINATION ${zubi_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zubiConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zubiConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/zubiConfigVersion.cmake
  DESTINATION ${zubi_cmake_dir} COMPONENT dev)

# The .pc file names the prefix it is installed under (pkg-config prints
# clean paths); a staged tree is read with PKG_CONFIG_SYSROOT_DIR.
set(ZUBI_PC_PREFIX @ZUBI_PC_PREFIX@)
configure_file(cmake/zubi.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zubi.pc.in @ONLY)
install(CODE "set(ZUBI_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/zubi.pc.in\" \"${CMAKE_CURRENT_BINARY_DIR}/zubi.pc\" @ONLY)"
  COMPONENT dev)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zubi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

if(TARGET zubi_example_service)
  install(TARGETS zubi_example_service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(FILES packaging/systemd/zubi.service packaging/systemd/zubi.socket
    DESTINATION lib/systemd/system COMPONENT tools)
  install(FILES packaging/systemd/zubi.sysusers DESTINATION lib/sysusers.d RENAME zubi.conf COMPONENT tools)
endif()
