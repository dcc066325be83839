# The fuzz target bodies, shared by the libFuzzer programs (fuzz/CMakeLists.txt,
# SORVEL_FUZZ builds) and the test that replays the kept inputs in every build.
set(SORVEL_FUZZ_TARGETS search_reply udp_reply tcp_reply bulk_reply report modeltable
  firmware_image)
list(TRANSFORM SORVEL_FUZZ_TARGETS PREPEND ${CMAKE_CURRENT_LIST_DIR}/targets/
  OUTPUT_VARIABLE _fuzz_body_files)
list(TRANSFORM _fuzz_body_files APPEND .cpp OUTPUT_VARIABLE SORVEL_FUZZ_BODY_SOURCES)
set(SORVEL_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
