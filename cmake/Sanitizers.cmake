# Optional instrumented builds, each in a build folder of its own (see scripts/test --sanitize and
# scripts/fuzz). Included before any target is made, so that the precompiled header and every
# library carry the same flags.
option(KESTRILON_SANITIZE "AddressSanitizer and UndefinedBehaviorSanitizer on every target" OFF)
option(KESTRILON_FUZZ "Fuzz targets for libFuzzer (clang only); every library instrumented" OFF)

set(_kestrilon_sanitizers -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
if(KESTRILON_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KESTRILON_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  # The libraries get coverage without libFuzzer's main; only the fuzz programs link it.
  add_compile_options(-fsanitize=fuzzer-no-link ${_kestrilon_sanitizers} -g1)
  add_link_options(-fsanitize=address,undefined)
elseif(KESTRILON_SANITIZE)
  add_compile_options(${_kestrilon_sanitizers} -g1)
  add_link_options(-fsanitize=address,undefined)
endif()
