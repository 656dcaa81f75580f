# The audit tab's fill of a long history and its switch to the governance filter, against a bare
# table filled with the same cells.
kestrilon_bench(audit_tab
  SOURCES ${CMAKE_SOURCE_DIR}/bench/AuditTabBench.cpp
  LIBS kestrilon_workflow_incident_ui Qt5::Widgets)
