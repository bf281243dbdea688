# libmpg123 for a MinGW-w64 target, built from Debian's mpg123 source package
# by tools/build-mpg123-mingw.sh into the build folder (once; kept across
# builds). Defines the imported target velquora_mpg123.
set(mpg123_dir ${CMAKE_BINARY_DIR}/mpg123)
string(REGEX REPLACE "-gcc-posix$" "" mingw_triplet "${CMAKE_C_COMPILER}")
get_filename_component(mingw_triplet "${mingw_triplet}" NAME)
add_custom_command(
  OUTPUT ${mpg123_dir}/lib/libmpg123.a ${mpg123_dir}/include/mpg123.h
  COMMAND ${CMAKE_SOURCE_DIR}/tools/build-mpg123-mingw.sh ${mingw_triplet} ${mpg123_dir}
  COMMENT "Building libmpg123 for ${mingw_triplet} from Debian's source package"
  VERBATIM)
add_custom_target(velquora_mpg123_build DEPENDS ${mpg123_dir}/lib/libmpg123.a)
file(MAKE_DIRECTORY ${mpg123_dir}/include)
add_library(velquora_mpg123 STATIC IMPORTED GLOBAL)
set_target_properties(velquora_mpg123 PROPERTIES
  IMPORTED_LOCATION ${mpg123_dir}/lib/libmpg123.a
  INTERFACE_INCLUDE_DIRECTORIES ${mpg123_dir}/include
  INTERFACE_LINK_LIBRARIES shlwapi)  # its file-name helpers
add_dependencies(velquora_mpg123 velquora_mpg123_build)
