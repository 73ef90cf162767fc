# Batch export: PNG files and Markdown per group.
add_library(tindral_export STATIC
  src/Services/BatchExportService.cpp
)
target_link_libraries(tindral_export PUBLIC tindral_media tindral_imaging tindral_vision tindral_model Qt6::Concurrent
                      PRIVATE Threads::Threads)

tindral_add_tests(test_export export tindral_export tindral_test_fixtures)

if(TINDRAL_BENCHMARKS)
  add_executable(bench_export bench/export/ExportBenchmark.cpp)
  target_link_libraries(bench_export PRIVATE tindral_export tindral_test_fixtures)
  target_include_directories(bench_export PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
