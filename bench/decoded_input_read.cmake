# The strict decoded-input snapshot reader at its limits against gzip -dc | sha256sum.
kestrilon_bench(decoded_input_read
  SOURCES ${CMAKE_SOURCE_DIR}/bench/DecodedInputReadBench.cpp
  LIBS kestrilon_next_analysis_records kestrilon_workflow_service kestrilon_app Qt5::Core)
