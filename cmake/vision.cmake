# Foreground segmentation (ONNX Runtime running the prepared model, OpenCV DNN as the fallback) and subject lifting.
find_package(OpenCV REQUIRED COMPONENTS core imgproc dnn)

# ONNX Runtime's C and C++ API headers, installed by scripts/prepare-runtime.sh beside the model in the user's
# cache. The library itself is opened at run time (dlopen), so it is not linked; without the headers Tindral is
# built with the OpenCV engine only.
set(TINDRAL_ONNXRUNTIME_VERSION 1.30.0)
if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
  set(tindral_cache "$ENV{XDG_CACHE_HOME}/tindral")
else()
  set(tindral_cache "$ENV{HOME}/.cache/tindral")
endif()
set(TINDRAL_ONNXRUNTIME_DIR "${tindral_cache}/onnxruntime-${TINDRAL_ONNXRUNTIME_VERSION}" CACHE PATH
    "ONNX Runtime's folder (include/ and lib/), as scripts/prepare-runtime.sh lays it out")
find_path(TINDRAL_ONNXRUNTIME_INCLUDE onnxruntime_cxx_api.h PATHS "${TINDRAL_ONNXRUNTIME_DIR}/include"
          NO_DEFAULT_PATH NO_CACHE)

add_library(tindral_vision STATIC
  src/Platform/Vision/ForegroundSegmenter.cpp
  src/Platform/Vision/ForegroundSegmenter.h
  src/Platform/Vision/DnnSegmenter.cpp
  src/Platform/Vision/DnnSegmenter.h
  src/Platform/Vision/InferenceEngine.cpp
  src/Platform/Vision/InferenceEngine.h
  src/Platform/Vision/InstalledFiles.cpp
  src/Platform/Vision/InstalledFiles.h
  src/Services/SubjectExtractionService.cpp
  src/Services/SubjectExtractionService.h
)
target_link_libraries(tindral_vision PUBLIC tindral_model Qt6::Core Qt6::Gui opencv_core opencv_imgproc opencv_dnn
                      PRIVATE Threads::Threads)
target_include_directories(tindral_vision SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})
if(TINDRAL_ONNXRUNTIME_INCLUDE)
  message(STATUS "ONNX Runtime headers: ${TINDRAL_ONNXRUNTIME_INCLUDE}")
  target_include_directories(tindral_vision SYSTEM PRIVATE "${TINDRAL_ONNXRUNTIME_INCLUDE}")
  target_compile_definitions(tindral_vision PRIVATE TINDRAL_HAVE_ONNXRUNTIME=1)
  target_link_libraries(tindral_vision PRIVATE ${CMAKE_DL_LIBS})
else()
  message(WARNING "ONNX Runtime headers not found in ${TINDRAL_ONNXRUNTIME_DIR}/include (scripts/setup.sh installs "
                  "them): building with the OpenCV DNN engine only")
  target_compile_definitions(tindral_vision PRIVATE TINDRAL_HAVE_ONNXRUNTIME=0)
endif()

# The model preparation tool (scripts/prepare-model.sh also builds it on its own, before any build exists).
find_library(TINDRAL_ONNX_PROTO onnx_proto)
find_package(Protobuf QUIET)
if(TINDRAL_ONNX_PROTO AND Protobuf_FOUND)
  add_executable(prepare_model tools/prepare_model/prepare_model.cpp)
  target_compile_definitions(prepare_model PRIVATE ONNX_ML=1 ONNX_NAMESPACE=onnx ONNX_API=)
  target_link_libraries(prepare_model PRIVATE ${TINDRAL_ONNX_PROTO} protobuf::libprotobuf Threads::Threads)
endif()

tindral_add_tests(test_vision vision tindral_vision tindral_test_fixtures opencv_imgcodecs)
if(TARGET test_vision)
  # One lifting in a process of its own, watched by the test of what a lifting writes and opens.
  add_executable(lifting_probe tests/vision/probe/LiftingProbe.cpp)
  target_link_libraries(lifting_probe PRIVATE tindral_vision)
  target_include_directories(lifting_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_dependencies(test_vision lifting_probe)
  target_compile_definitions(test_vision PRIVATE TINDRAL_LIFTING_PROBE="$<TARGET_FILE:lifting_probe>")
endif()
# The tests and the benchmark that change ONNX Runtime's options through the engine's tuning use its C API.
function(tindral_use_onnxruntime_api target)
  if(TARGET ${target} AND TINDRAL_ONNXRUNTIME_INCLUDE)
    target_include_directories(${target} SYSTEM PRIVATE "${TINDRAL_ONNXRUNTIME_INCLUDE}")
    target_compile_definitions(${target} PRIVATE TINDRAL_HAVE_ONNXRUNTIME=1)
  endif()
endfunction()
tindral_use_onnxruntime_api(test_vision)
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
  target_include_directories(bench_vision PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  tindral_use_onnxruntime_api(bench_vision)
endif()
