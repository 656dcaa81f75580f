# Decoded-input snapshot and manifest at the readers' limits against gzip -6 and sha256sum;
# one workflow sign-in.
kestrilon_bench(decoded_input
  SOURCES ${CMAKE_SOURCE_DIR}/bench/DecodedInputBench.cpp
  LIBS kestrilon_workflow_service kestrilon_app Qt5::Core)
