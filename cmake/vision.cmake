# Foreground segmentation (OpenCV DNN running the prepared model) and subject lifting.
find_package(OpenCV REQUIRED COMPONENTS core imgproc dnn)

add_library(tindral_vision STATIC
  src/Platform/Vision/ForegroundSegmenter.cpp
  src/Platform/Vision/ForegroundSegmenter.h
  src/Platform/Vision/DnnSegmenter.cpp
  src/Platform/Vision/DnnSegmenter.h
  src/Services/SubjectExtractionService.cpp
  src/Services/SubjectExtractionService.h
)
target_link_libraries(tindral_vision PUBLIC tindral_model Qt6::Core Qt6::Gui opencv_core opencv_imgproc opencv_dnn
                      PRIVATE Threads::Threads)
target_include_directories(tindral_vision SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})

# The model preparation tool (scripts/prepare-model.sh also builds it on its own, before any build exists).
find_library(TINDRAL_ONNX_PROTO onnx_proto)
find_package(Protobuf QUIET)
if(TINDRAL_ONNX_PROTO AND Protobuf_FOUND)
  add_executable(prepare_model tools/prepare_model/prepare_model.cpp)
  target_compile_definitions(prepare_model PRIVATE ONNX_ML=1 ONNX_NAMESPACE=onnx ONNX_API=)
  target_link_libraries(prepare_model PRIVATE ${TINDRAL_ONNX_PROTO} protobuf::libprotobuf Threads::Threads)
endif()

tindral_add_tests(test_vision vision tindral_vision tindral_test_fixtures opencv_imgcodecs)
if(TARGET test_vision AND TARGET prepare_model)
  # The tool's test builds small half-precision models with the same protobuf classes.
  add_dependencies(test_vision prepare_model)
  target_compile_definitions(test_vision PRIVATE ONNX_ML=1 ONNX_NAMESPACE=onnx ONNX_API=
                             TINDRAL_PREPARE_MODEL="$<TARGET_FILE:prepare_model>")
  target_link_libraries(test_vision PRIVATE ${TINDRAL_ONNX_PROTO} protobuf::libprotobuf)
endif()

if(TINDRAL_BENCHMARKS)
  add_executable(bench_vision bench/vision/VisionBenchmark.cpp)
  target_link_libraries(bench_vision PRIVATE tindral_vision opencv_imgcodecs)
endif()
