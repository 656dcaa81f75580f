# The readbacks run the installed ffmpeg; its digest and the version line it writes are
# taken from this machine's binaries when the project is configured, never hard-coded.
find_program(KESTRILON_FFMPEG ffmpeg REQUIRED)
find_program(KESTRILON_FFPROBE ffprobe REQUIRED)
file(REAL_PATH ${KESTRILON_FFMPEG} KESTRILON_FFMPEG_REAL)
file(REAL_PATH ${KESTRILON_FFPROBE} KESTRILON_FFPROBE_REAL)
file(SHA256 ${KESTRILON_FFMPEG_REAL} KESTRILON_FFMPEG_SHA256)
file(SHA256 ${KESTRILON_FFPROBE_REAL} KESTRILON_FFPROBE_SHA256)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${KESTRILON_FFMPEG_REAL} ${KESTRILON_FFPROBE_REAL})
execute_process(
  COMMAND ${KESTRILON_FFMPEG_REAL} -hide_banner -nostdin -loglevel error
          -f lavfi -i color=c=black:s=16x16:d=0.04 -f framehash -
  OUTPUT_VARIABLE _framehash RESULT_VARIABLE _fh_rc)
set(KESTRILON_FFMPEG_LAVF_LINE "")
if(_fh_rc EQUAL 0)
  string(REGEX MATCH "#software: [^\n]*" KESTRILON_FFMPEG_LAVF_LINE "${_framehash}")
endif()
if(NOT KESTRILON_FFMPEG_LAVF_LINE)
  message(FATAL_ERROR "Cannot read the version line of ${KESTRILON_FFMPEG_REAL}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/DecoderPins.h.in
               ${CMAKE_BINARY_DIR}/generated/platform/DecoderPins.h @ONLY)
