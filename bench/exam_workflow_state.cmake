kestrilon_bench(exam_workflow_state
  SOURCES ${CMAKE_SOURCE_DIR}/bench/ExamWorkflowStateBench.cpp
  LIBS kestrilon_next_store Qt5::Core)
