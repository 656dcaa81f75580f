# A refused sign-in's time (unknown, inactive, no password, hash in neither form) against a
# wrong password's, on the signing-in thread's processor time.
kestrilon_bench(sign_in_refusal
  SOURCES ${CMAKE_SOURCE_DIR}/bench/SignInRefusalBench.cpp
  LIBS kestrilon_workflow_service tests_workflow_repositories_support PkgConfig::SQLITE3 Qt5::Core)
