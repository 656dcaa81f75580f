# One page of the person directory against opening and parsing the same sealed profiles; one
# exam identity freeze in milliseconds.
kestrilon_bench(identity_stores
  SOURCES ${CMAKE_SOURCE_DIR}/bench/IdentityStoresBench.cpp
  LIBS kestrilon_next_handoff_identity kestrilon_workflow_service kestrilon_workflow_repositories
       kestrilon_app kestrilon_platform PkgConfig::SQLITE3 Qt5::Core)
