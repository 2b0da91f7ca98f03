# The fuzzer's decoder, call model and checks, shared by the libFuzzer target
# (fuzz/CMakeLists.txt) and the replay test (tests/hardening).
set(VELK2_FUZZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/callmodel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capi_fuzzer.cpp)
