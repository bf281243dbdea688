# The website and forum addresses are fixed at build time.
include(${CMAKE_CURRENT_LIST_DIR}/CheckAddress.cmake)

set(VELQUORA_WEBSITE_URL "https://www.velquora.com" CACHE STRING "Address opened by 访问官方网站")
set(VELQUORA_FORUM_URL "https://bbs.velquora.com" CACHE STRING "Address opened by 访问官方论坛")

velquora_check_address(VELQUORA_WEBSITE_URL "${VELQUORA_WEBSITE_URL}")
velquora_check_address(VELQUORA_FORUM_URL "${VELQUORA_FORUM_URL}")
