# Seals the program's own modules (platform/audio/base/module_seal.h): appends
#
#     VELQUORA-SEAL-1 <SHA-256 of the file as it stands, in hex>\n
#
# to each file, the last thing written to it. The loader refuses a module
# whose seal is missing or does not match what precedes it. Sealing again
# (after strip has rewritten the file) appends a new seal; the last one
# counts.
#
#   cmake -DFILES="a.so;b.so" -P seal_module.cmake
#   cmake "-DGLOB=dir/*.dll" -P seal_module.cmake
#
# And as a script included by the build, velquora_seal_module(TARGET) seals
# a module target's file each time it is linked.
if(CMAKE_SCRIPT_MODE_FILE)
  set(files ${FILES})
  if(GLOB)
    file(GLOB globbed ${GLOB})
    list(APPEND files ${globbed})
  endif()
  if(NOT files)
    message(FATAL_ERROR "seal_module.cmake: no files to seal (FILES or GLOB)")
  endif()
  foreach(f IN LISTS files)
    file(SHA256 "${f}" digest)
    file(APPEND "${f}" "VELQUORA-SEAL-1 ${digest}\n")
  endforeach()
  return()
endif()

set(VELQUORA_SEAL_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
function(velquora_seal_module target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DFILES=$<TARGET_FILE:${target}> -P ${VELQUORA_SEAL_SCRIPT}
    VERBATIM)
endfunction()
