# velquora_check_address(NAME VALUE): fails the configuration unless VALUE is an
# absolute https address naming a host, with no path, query or fragment.
# Also runs as a script: cmake -DADDRESS=... -P CheckAddress.cmake
function(velquora_check_address name value)
  set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  if(NOT value MATCHES "^https://${label}(\\.${label})*(:[0-9]+)?/?$")
    message(FATAL_ERROR
      "${name} is \"${value}\": it must be an absolute https address with a host and "
      "no path, query or fragment, for example https://www.example.com")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  velquora_check_address(ADDRESS "${ADDRESS}")
endif()
