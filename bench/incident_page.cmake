# The incident workspace page's reload of a large incident against loadIncidentWorkspace alone,
# and the page's answer to one added fact.
kestrilon_bench(incident_page
  SOURCES ${CMAKE_SOURCE_DIR}/bench/IncidentPageBench.cpp
  LIBS kestrilon_workflow_incident_ui kestrilon_app PkgConfig::SQLITE3 Qt5::Widgets)
