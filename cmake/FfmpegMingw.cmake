# FFmpeg's libraries for a MinGW-w64 target (audio only, shared), built from
# Debian's ffmpeg source package by tools/build-ffmpeg-mingw.sh into the
# build folder (once; kept across builds and cached by source version).
# Defines the imported target velquora_ffmpeg (libavformat, libavcodec,
# libavutil) and velquora_ship_decoder(TARGET), which puts the FFmpeg
# decoder module and the DLLs it needs beside TARGET's program.
set(ffmpeg_dir ${CMAKE_BINARY_DIR}/ffmpeg)
string(REGEX REPLACE "-gcc-posix$" "" mingw_triplet "${CMAKE_C_COMPILER}")
get_filename_component(mingw_triplet "${mingw_triplet}" NAME)
set(ffmpeg_libs avformat avcodec avutil)
set(ffmpeg_outputs)
foreach(lib IN LISTS ffmpeg_libs)
  list(APPEND ffmpeg_outputs ${ffmpeg_dir}/lib/lib${lib}.dll.a)
endforeach()
add_custom_command(
  OUTPUT ${ffmpeg_outputs}
  COMMAND ${CMAKE_SOURCE_DIR}/tools/build-ffmpeg-mingw.sh ${mingw_triplet} ${ffmpeg_dir}
  COMMENT "Building FFmpeg's audio libraries for ${mingw_triplet} from Debian's source package"
  VERBATIM)
add_custom_target(velquora_ffmpeg_build DEPENDS ${ffmpeg_outputs})
file(MAKE_DIRECTORY ${ffmpeg_dir}/include)
add_library(velquora_ffmpeg INTERFACE IMPORTED GLOBAL)
set_target_properties(velquora_ffmpeg PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${ffmpeg_dir}/include
  INTERFACE_LINK_LIBRARIES "${ffmpeg_outputs}")
add_dependencies(velquora_ffmpeg velquora_ffmpeg_build)
set(VELQUORA_FFMPEG_DLLS ${ffmpeg_dir}/bin CACHE INTERNAL "FFmpeg's DLLs for the target")
set(VELQUORA_FFMPEG_IMPORTS ${ffmpeg_outputs} CACHE INTERNAL "what FFmpeg's build makes")

# Called in the folder where TARGET's program is built.
function(velquora_ship_decoder target)
  set(beside ${CMAKE_CURRENT_BINARY_DIR}/velquora-decode-ffmpeg.dll)
  add_custom_command(OUTPUT ${beside}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${VELQUORA_FFMPEG_DLLS} ${CMAKE_CURRENT_BINARY_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:velquora_decode_ffmpeg> ${beside}
    # Sealed as shipped (platform/audio/base/module_seal.h): FFmpeg's DLLs
    # fresh from their folder, and the module.
    COMMAND ${CMAKE_COMMAND} -DGLOB=${CMAKE_CURRENT_BINARY_DIR}/*.dll -P ${VELQUORA_SEAL_SCRIPT}
    DEPENDS velquora_decode_ffmpeg $<TARGET_FILE:velquora_decode_ffmpeg> ${VELQUORA_FFMPEG_IMPORTS}
    COMMENT "The FFmpeg decoder module and FFmpeg's DLLs beside ${target}"
    VERBATIM)
  add_custom_target(${target}_decoder ALL DEPENDS ${beside})
  add_dependencies(${target} ${target}_decoder)
endfunction()
