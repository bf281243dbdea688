# Installs the build into a scratch prefix and checks the desktop
# integration: the program, its menu entry, its AppStream metadata, its
# manual page and its themed icons.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(id com.velquora.player)
foreach(path bin/velquora share/applications/${id}.desktop share/metainfo/${id}.metainfo.xml
             share/man/man1/velquora.1 share/icons/hicolor/32x32/apps/${id}.png)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

file(STRINGS "${PREFIX}/share/applications/${id}.desktop" lines ENCODING UTF-8)
foreach(wanted "Type=Application" "Name=Velquora Music Player" "Name[zh_CN]=Velquora播放器" "Exec=velquora"
               "Icon=${id}" "Terminal=false" "SingleMainWindow=true")
  list(FIND lines "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${id}.desktop lacks the line ${wanted}")
  endif()
endforeach()

# Every themed PNG is as large as its folder says (PNG signature, IHDR
# width/height), the 32x32 one among them.
file(GLOB_RECURSE pngs "${PREFIX}/share/icons/hicolor/*.png")
foreach(png ${pngs})
  if(NOT png MATCHES "/([0-9]+)x([0-9]+)/apps/${id}\\.png$" OR NOT CMAKE_MATCH_1 EQUAL CMAKE_MATCH_2)
    message(FATAL_ERROR "an icon outside the theme's layout: ${png}")
  endif()
  set(px ${CMAKE_MATCH_1})
  math(EXPR size "${px}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" size "${size}")
  string(LENGTH "${size}" n)
  while(n LESS 8)
    string(PREPEND size "0")
    math(EXPR n "${n} + 1")
  endwhile()
  string(TOLOWER "${size}" size)
  file(READ "${png}" head LIMIT 24 HEX)
  if(NOT head STREQUAL "89504e470d0a1a0a0000000d49484452${size}${size}")
    message(FATAL_ERROR "${png} is not a ${px}x${px} PNG: ${head}")
  endif()
endforeach()
