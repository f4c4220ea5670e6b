# `docs`: the reference documentation of the public headers, with Doxygen;
# an undocumented public member fails the build. Doxygen is looked for when
# the target runs, so installing it needs no new configure.
set(ZUBI_DOCS_OUTPUT ${PROJECT_BINARY_DIR}/docs)
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
add_custom_target(docs
  COMMAND ${CMAKE_COMMAND} -DDOXYFILE=${PROJECT_BINARY_DIR}/Doxyfile -DOUTPUT=${ZUBI_DOCS_OUTPUT}
          -DENSURE=${PROJECT_SOURCE_DIR}/cmake/ensure-packages.sh -P ${PROJECT_SOURCE_DIR}/cmake/ZubiRunDoxygen.cmake
  COMMENT "Reference documentation in ${ZUBI_DOCS_OUTPUT}/html"
  VERBATIM)
