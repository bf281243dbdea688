# The website and forum addresses are fixed at build time. Each must be an
# absolute https address naming a host, with no path, query or fragment.
set(VELQUORA_WEBSITE_URL "https://www.velquora.com" CACHE STRING "Address opened by 访问官方网站")
set(VELQUORA_FORUM_URL "https://bbs.velquora.com" CACHE STRING "Address opened by 访问官方论坛")

function(velquora_check_address var)
  set(value "${${var}}")
  # scheme://host[:port][/] - host labels of letters, digits and hyphens.
  if(NOT value MATCHES "^https://[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*(:[0-9]+)?/?$")
    message(FATAL_ERROR
      "${var} is \"${value}\": it must be an absolute https address with a host and "
      "no path, query or fragment, for example https://www.example.com")
  endif()
endfunction()

velquora_check_address(VELQUORA_WEBSITE_URL)
velquora_check_address(VELQUORA_FORUM_URL)
