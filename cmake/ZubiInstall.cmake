include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS zubi zubi_kep2 zubi_zdl zubi_build_flags EXPORT zubiTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/zubi DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY platform/include/kep2 platform/include/zdl DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT zubiTargets NAMESPACE zubi:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zubi)

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/zubiConfig.cmake.in
  "@PACKAGE_INIT@\ninclude(CMakeFindDependencyMacro)\nfind_dependency(Threads)\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/zubiTargets.cmake\")\n")
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/zubiConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zubiConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zubi)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zubiConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zubiConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/zubiConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zubi)
