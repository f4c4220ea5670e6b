# Debian packages (cpack -G DEB) from a shared-library build, with the static
# libraries of a second build (ZUBI_PACKAGE_STATIC_BUILD) added to -dev;
# packaging/build-packages.sh makes both builds.
set(ZUBI_PACKAGE_STATIC_BUILD "" CACHE PATH "Build tree of static libraries whose dev files the packages add")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zubi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zubi developers <root@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};zubi;ALL;/")
if(ZUBI_PACKAGE_STATIC_BUILD)
  # Its components are listed in CPACK_COMPONENTS_STATIC.
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${ZUBI_PACKAGE_STATIC_BUILD};zubi;STATIC;/")
  set(CPACK_COMPONENTS_STATIC dev)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tools link this build's own libraries; their package depends on the
# runtime package by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src ${PROJECT_BINARY_DIR}/platform)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)

set(zubi_soversion ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzubi${zubi_soversion})
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "bitmap manager service binding library and its IPC runtime\n The shared libraries libzubi, libzubi_kep2 and libzubi_zdl.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzubi-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "bitmap manager service binding library: development files\n Headers, static libraries, CMake package and pkg-config file.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zubi-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "bitmap manager service: tools and a reference service\n The example service keeping bitmaps in memory, with systemd units.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst)

include(CPack)
