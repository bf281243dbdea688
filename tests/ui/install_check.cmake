# Installs the build into a scratch prefix and checks the desktop
# integration: the program, its menu entry and its themed icon.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(path bin/velquora share/applications/velquora.desktop share/icons/hicolor/32x32/apps/velquora.png)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

file(STRINGS "${PREFIX}/share/applications/velquora.desktop" lines ENCODING UTF-8)
foreach(wanted "Type=Application" "Name=Velquora播放器" "Exec=velquora" "Icon=velquora" "Terminal=false")
  list(FIND lines "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "velquora.desktop lacks the line ${wanted}")
  endif()
endforeach()

# The themed icon is the 32x32 window icon (PNG signature, IHDR width/height).
file(READ "${PREFIX}/share/icons/hicolor/32x32/apps/velquora.png" head LIMIT 24 HEX)
if(NOT head MATCHES "^89504e470d0a1a0a0000000d494844520000002000000020$")
  message(FATAL_ERROR "the installed icon is not a 32x32 PNG: ${head}")
endif()
