# zubi_gzip(SOURCE OUTPUT): OUTPUT is SOURCE compressed as Debian wants
# installed documentation (gzip -9n: best compression, no name, no time
# stamp), made again whenever SOURCE changes.
function(zubi_gzip source output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${output} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip of ${source} failed")
  endif()
endfunction()
