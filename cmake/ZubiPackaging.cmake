# Debian packages (cpack -G DEB) from a shared-library build, with the static
# libraries of a second build (ZUBI_PACKAGE_STATIC_BUILD) added to -dev;
# packaging/build-packages.sh makes both builds.
set(ZUBI_PACKAGE_STATIC_BUILD "" CACHE PATH "Build tree of static libraries whose dev files the packages add")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zubi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Debian's own convention names whoever builds the packages (DEBFULLNAME,
# DEBEMAIL); a packager without it sets ZUBI_PACKAGE_MAINTAINER.
if(DEFINED ENV{DEBEMAIL})
  if(DEFINED ENV{DEBFULLNAME})
    set(zubi_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(zubi_maintainer "zubi maintainers <$ENV{DEBEMAIL}>")
  endif()
else()
  set(zubi_maintainer "zubi maintainers <maintainers@zubi.invalid>")
endif()
set(ZUBI_PACKAGE_MAINTAINER "${zubi_maintainer}" CACHE STRING "Maintainer field of the Debian packages: Name <address>")
set(CPACK_PACKAGE_CONTACT "${ZUBI_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};zubi;ALL;/")
if(ZUBI_PACKAGE_STATIC_BUILD)
  # Its components are listed in CPACK_COMPONENTS_STATIC.
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${ZUBI_PACKAGE_STATIC_BUILD};zubi;STATIC;/")
  set(CPACK_COMPONENTS_STATIC dev)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev doc tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tools link this build's own libraries; their package depends on the
# runtime package by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src ${PROJECT_BINARY_DIR}/platform)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_STRIP_FILES ON)

set(zubi_soversion ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzubi${zubi_soversion})
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "bitmap manager service binding library and its IPC runtime\n The shared libraries libzubi, libzubi_kep2 and libzubi_zdl.")
# Only the runtime package holds shared libraries: its shlibs file, and the
# ldconfig trigger in place of the ldconfig calls CPack would write.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/runtime/triggers
  ${PROJECT_SOURCE_DIR}/packaging/debian/runtime/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/runtime/postrm)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzubi-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "bitmap manager service binding library: development files\n Headers, static libraries, CMake package and pkg-config file.")

set(CPACK_DEBIAN_DOC_PACKAGE_NAME libzubi-doc)
set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_DOC_DESCRIPTION
  "bitmap manager service binding library: API reference\n The reference of the public headers, in HTML.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zubi-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "bitmap manager service: tools and a reference service\n The example service keeping bitmaps in memory, with systemd units.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst)

# Each package's /usr/share/doc/<package>: the copyright and the changelog,
# compressed as Debian wants it (gzip -9n: no name, no time stamp).
include(${PROJECT_SOURCE_DIR}/cmake/ZubiGzip.cmake)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog.Debian
  @ONLY)
zubi_gzip(${PROJECT_BINARY_DIR}/debian/changelog.Debian ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
foreach(zubi_component runtime dev doc tools)
  string(TOUPPER ${zubi_component} zubi_upper)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION share/doc/${CPACK_DEBIAN_${zubi_upper}_PACKAGE_NAME} COMPONENT ${zubi_component})
endforeach()
# The reference, built by the `docs` target before packaging.
install(DIRECTORY ${ZUBI_DOCS_OUTPUT}/html DESTINATION share/doc/${CPACK_DEBIAN_DOC_PACKAGE_NAME}
  COMPONENT doc OPTIONAL)

include(CPack)
