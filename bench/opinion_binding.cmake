kestrilon_bench(opinion_binding
  SOURCES ${CMAKE_SOURCE_DIR}/bench/OpinionBindingBench.cpp
  LIBS kestrilon_next_store Qt5::Core)
