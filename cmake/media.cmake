# Movie assets, exact stills and the player (FFmpeg, Qt Multimedia for sound).
add_library(tindral_media STATIC
  src/Platform/Media/MovieAsset.cpp
  src/Platform/Media/FrameGenerator.cpp
  src/Platform/Media/FfmpegFrameGenerator.cpp
  src/Platform/Media/Ffmpeg/FfmpegPointers.cpp
  src/Platform/Media/Ffmpeg/FrameMemory.cpp
  src/Platform/Media/Video/PictureConverter.cpp
  src/Platform/Media/Video/StreamFacts.cpp
  src/Platform/Media/Video/EndSearch.cpp
  src/Platform/Media/Video/KeySeeker.cpp
  src/Platform/Media/Video/PacketFeeder.cpp
  src/Platform/Media/Ffmpeg/FormatInput.cpp
  src/Platform/Media/FfmpegVideo.cpp
  src/Platform/Media/Ffmpeg/StreamTime.cpp
  src/Platform/Media/Container/FileBytes.cpp
  src/Platform/Media/Container/Ebml.cpp
  src/Platform/Media/Container/MatroskaScan.cpp
  src/Platform/Media/Container/FlvScan.cpp
  src/Platform/Media/Container/UnitSearch.cpp
  src/Platform/Media/FrameStore.cpp
  src/Platform/Media/StepBackPrefetcher.cpp
  src/Platform/Media/FfmpegAudio.cpp
  src/Platform/Media/Player.cpp
  src/Services/VideoFrameExtractorService.cpp
)
target_link_libraries(tindral_media PUBLIC tindral_model Qt6::Core Qt6::Gui Qt6::Concurrent Qt6::Multimedia
                      PRIVATE PkgConfig::FFMPEG Threads::Threads)

# The widget that shows the player.
add_library(tindral_media_view STATIC src/Views/Player/PlayerView.cpp)
target_link_libraries(tindral_media_view PUBLIC tindral_media Qt6::Widgets)

tindral_add_tests(test_media media tindral_media tindral_media_view tindral_test_fixtures Qt6::Widgets)

if(TINDRAL_BENCHMARKS)
  add_executable(bench_media bench/media/MediaBenchmark.cpp bench/media/FileReads.cpp)
  target_link_libraries(bench_media PRIVATE tindral_media tindral_test_fixtures)
  target_include_directories(bench_media PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})
  add_executable(bench_media_playback bench/media/PlaybackMemory.cpp)
  target_link_libraries(bench_media_playback PRIVATE tindral_media tindral_test_fixtures)
  target_include_directories(bench_media_playback PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
