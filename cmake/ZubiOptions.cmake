# Warning and sanitizer flags shared by every target of the project.
add_library(zubi_build_flags INTERFACE)
target_compile_options(zubi_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wformat=2 -Werror=format-nonliteral -Wno-format-zero-length
  $<$<BOOL:${ZUBI_WERROR}>:-Werror>)

if(ZUBI_SANITIZER STREQUAL "address")
  set(ZUBI_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(ZUBI_SANITIZER STREQUAL "undefined")
  set(ZUBI_SANITIZER_FLAGS -fsanitize=undefined -fno-sanitize-recover=undefined)
elseif(ZUBI_SANITIZER STREQUAL "thread")
  set(ZUBI_SANITIZER_FLAGS -fsanitize=thread)
elseif(NOT ZUBI_SANITIZER STREQUAL "none")
  message(FATAL_ERROR "ZUBI_SANITIZER must be none, address, undefined or thread")
endif()
if(ZUBI_SANITIZER_FLAGS)
  add_compile_options(${ZUBI_SANITIZER_FLAGS} -fno-omit-frame-pointer)
  add_link_options(${ZUBI_SANITIZER_FLAGS})
endif()
