# The images the records hold, packed and decoded on the imaging pool, and the pool itself. TBB is OpenCV's own
# threading library here (libopencv-core-dev depends on libtbb-dev): the pool runs on the same scheduler and
# worker threads.
find_package(TBB REQUIRED)
add_library(tindral_frame_images STATIC
  src/Platform/Imaging/ImagingPool.cpp
  src/Platform/Imaging/ImagePacking.cpp
  src/Platform/Imaging/FrameImage.cpp
)
target_link_libraries(tindral_frame_images PUBLIC Qt6::Core Qt6::Gui opencv_core PRIVATE TBB::tbb)
target_include_directories(tindral_frame_images PUBLIC ${OpenCV_INCLUDE_DIRS})

# Data model, time texts, export naming, project files and the project store.
add_library(tindral_model STATIC
  src/Platform/Media/MediaTime.cpp
  src/Models/Uuid.cpp
  src/Models/Annotation.cpp
  src/Models/Models.cpp
  src/Models/FilterStyle.cpp
  src/Models/EdgeOptions.cpp
  src/Support/TimeFormat.cpp
  src/Support/ExportNaming.cpp
  src/Platform/Memory/ProcessMemory.cpp
  src/Persistence/ProjectFile.cpp
  src/Platform/Files/FileErrors.cpp
  src/Platform/Files/AtomicFile.cpp
  src/Services/ProjectStore.cpp
)
target_link_libraries(tindral_model PUBLIC tindral_frame_images Qt6::Core Qt6::Gui nlohmann_json::nlohmann_json)

tindral_add_tests(test_model model tindral_model)
