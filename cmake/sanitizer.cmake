# The sanitizers' leak check leaves aside the libraries' own leaks: every test, and every program a test starts,
# reads tests/lsan-suppressions.txt; the tests that load ONNX Runtime read its own suppression as well.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Sanitize")
  return()
endif()

set(tindral_lsan_common "${PROJECT_SOURCE_DIR}/tests/lsan-suppressions.txt")
set(tindral_lsan_onnxruntime_source "${PROJECT_SOURCE_DIR}/tests/lsan-suppressions-onnxruntime.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${tindral_lsan_common}"
                                                               "${tindral_lsan_onnxruntime_source}")
# A test reads one file: for those that load ONNX Runtime, both files in one.
set(tindral_lsan_onnxruntime "${CMAKE_BINARY_DIR}/lsan-suppressions-onnxruntime.txt")
file(READ "${tindral_lsan_common}" tindral_common_text)
file(READ "${tindral_lsan_onnxruntime_source}" tindral_onnxruntime_text)
file(WRITE "${tindral_lsan_onnxruntime}" "${tindral_common_text}\n${tindral_onnxruntime_text}")

# The tests that make an ONNX Runtime environment, by name.
set(tindral_onnxruntime_tests
    "^(OnnxRuntime\\.DefaultSegmenterRunsOnOnnxRuntimeWhenInstalled|RealModelEngines\\.|Engines/RealModel\\..*/OnnxRuntime|BatchExportVideo\\.|WholeRoad\\.)")
set(tindral_onnxruntime_lsan "LSAN_OPTIONS=string_append::suppressions='${tindral_lsan_onnxruntime}'")

# The discovered tests exist only once ctest has run the test programs' own include files, which come before this
# one: it sets the common file in ctest's environment and the other on the tests that load ONNX Runtime.
set(tindral_sanitizer_env "${CMAKE_BINARY_DIR}/SanitizerEnvironment.cmake")
file(WRITE "${tindral_sanitizer_env}"
     "set(ENV{LSAN_OPTIONS} \"\$ENV{LSAN_OPTIONS}:suppressions='${tindral_lsan_common}'\")\n"
     "foreach(test IN LISTS test_vision_TESTS test_export_TESTS test_state_TESTS)\n"
     "  if(test MATCHES [==[${tindral_onnxruntime_tests}]==])\n"
     "    set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT_MODIFICATION [==[${tindral_onnxruntime_lsan}]==])\n"
     "  endif()\n"
     "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${tindral_sanitizer_env}")

# The application under X loads ONNX Runtime, and runs libdbus, which is built without frame pointers: its
# allocations are recorded with the slow unwinder, a few frames deep, so that libdbus's function names show.
if(TEST XRun.ProjectWindow)
  set_tests_properties(XRun.ProjectWindow XRun.PanelsWithTheRealModel PROPERTIES ENVIRONMENT_MODIFICATION
    "${tindral_onnxruntime_lsan};ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0:malloc_context_size=8")
endif()

# A leak of ours reached through libdbus is reported: the common suppressions name libdbus's own allocation only.
find_library(TINDRAL_LIBDBUS NAMES dbus-1 libdbus-1.so.3)
if(TINDRAL_LIBDBUS)
  add_executable(leak_through_libdbus tests/sanitizer/LeakThroughLibdbus.cpp)
  target_link_libraries(leak_through_libdbus PRIVATE "${TINDRAL_LIBDBUS}")
  add_test(NAME Sanitizer.ALeakOfOursThroughLibdbusIsReported COMMAND leak_through_libdbus)
  set_tests_properties(Sanitizer.ALeakOfOursThroughLibdbusIsReported PROPERTIES
                       PASS_REGULAR_EXPRESSION "LeakSanitizer: detected memory leaks.*leakOfOurs")
endif()
