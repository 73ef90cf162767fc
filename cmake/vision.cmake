# Foreground segmentation (OpenCV DNN running the prepared model) and subject lifting.
find_package(OpenCV REQUIRED COMPONENTS core imgproc dnn ximgproc)

add_library(tindral_vision STATIC
  src/Platform/Vision/ForegroundSegmenter.cpp
  src/Platform/Vision/DnnSegmenter.cpp
  src/Services/SubjectExtractionService.cpp
)
target_link_libraries(tindral_vision PUBLIC tindral_model Qt6::Core Qt6::Gui opencv_core opencv_imgproc
                      PRIVATE opencv_dnn opencv_ximgproc Threads::Threads)
target_include_directories(tindral_vision SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})

tindral_add_tests(test_vision vision tindral_vision tindral_test_fixtures)
