if(TARGET kestrilon_next_workspace)
  kestrilon_bench(workspace_open
    SOURCES ${CMAKE_SOURCE_DIR}/bench/WorkspaceOpenBench.cpp
    LIBS kestrilon_next_workspace kestrilon_next_store Qt5::Widgets)
endif()
