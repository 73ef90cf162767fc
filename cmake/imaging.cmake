# Image operations, edge processing, styles, the subject renderer, trim, file writing and annotation drawing.
add_library(tindral_imaging STATIC
  src/Platform/Imaging/ImageOps.cpp
  src/Services/EdgeProcessingService.cpp
  src/Services/ImageFilterService.cpp
  src/Services/ExtractRenderer.cpp
  src/Services/ImageCrop.cpp
  src/Services/ImageExportService.cpp
  src/Services/AnnotationRenderer.cpp
)
target_link_libraries(tindral_imaging PUBLIC tindral_model Qt6::Gui opencv_core opencv_imgproc)
target_include_directories(tindral_imaging PUBLIC ${OpenCV_INCLUDE_DIRS})
# The per-pixel passes gain from the vectoriser's full effort.
set_source_files_properties(src/Platform/Imaging/ImageOps.cpp PROPERTIES COMPILE_OPTIONS "-O3")

tindral_add_tests(test_imaging imaging tindral_imaging Qt6::Concurrent)
if(TARGET test_imaging)
  # The real lifted subject and other pictures the tests read.
  target_compile_definitions(test_imaging PRIVATE TINDRAL_IMAGING_FIXTURES="${PROJECT_SOURCE_DIR}/tests/imaging/fixtures")
endif()

if(TINDRAL_BENCHMARKS)
  # One preview update and each operation beside OpenCV's primitives.
  add_executable(bench_imaging bench/imaging/ImagingBench.cpp)
  target_link_libraries(bench_imaging PRIVATE tindral_imaging Qt6::Concurrent)
  target_include_directories(bench_imaging PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_imaging PRIVATE TINDRAL_IMAGING_FIXTURES="${PROJECT_SOURCE_DIR}/tests/imaging/fixtures")
  # Writes the styles of a photograph to look at them: imaging_look <photo> <folder>.
  add_executable(imaging_look bench/imaging/ImagingLook.cpp)
  target_link_libraries(imaging_look PRIVATE tindral_imaging)
endif()
