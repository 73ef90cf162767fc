# Data model, time texts, export naming, project files and the project store.
add_library(tindral_model STATIC
  src/Platform/Media/MediaTime.cpp
  src/Models/Uuid.cpp
  src/Models/Annotation.cpp
  src/Models/Models.cpp
  src/Models/FrameImage.cpp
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
target_link_libraries(tindral_model PUBLIC Qt6::Core Qt6::Gui Threads::Threads nlohmann_json::nlohmann_json)

tindral_add_tests(test_model model tindral_model)
