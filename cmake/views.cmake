# The windows and their panels (Qt Widgets), the keyboard routing and the application entry.
file(GLOB_RECURSE view_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/Views/*.cpp)
list(REMOVE_ITEM view_sources ${PROJECT_SOURCE_DIR}/src/Views/Player/PlayerView.cpp)
add_library(tindral_views STATIC
  ${view_sources}
  src/Support/KeyboardCoordinator.cpp
  src/ContentView.cpp
  src/TindralApp.cpp
)
target_link_libraries(tindral_views PUBLIC tindral_state tindral_media_view Qt6::Widgets)

if(TINDRAL_TESTS)
  add_library(tindral_test_widgets_main STATIC tests/support/WidgetTestMain.cpp)
  target_link_libraries(tindral_test_widgets_main PUBLIC GTest::gtest Qt6::Widgets Qt6::Multimedia)

  file(GLOB_RECURSE view_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/views/*.cpp)
  if(view_tests)
    add_executable(test_views ${view_tests})
    target_link_libraries(test_views PRIVATE tindral_views tindral_test_fixtures GTest::gtest GTest::gmock
                          tindral_test_widgets_main Qt6::Test)
    target_include_directories(test_views PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    gtest_discover_tests(test_views DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TINDRAL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endif()

# The application under a real X server, driven with real key and pointer events; screenshots go to the build.
if(TINDRAL_TESTS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME XRun.ProjectWindow
             COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/window_run.py --app $<TARGET_FILE:tindral>
                     --shots ${CMAKE_BINARY_DIR}/screenshots/window --screen 1366x768)
    add_test(NAME XRun.PanelsWithTheRealModel
             COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/panels_run.py --app $<TARGET_FILE:tindral>
                     --shots ${CMAKE_BINARY_DIR}/screenshots/panels --screen 1280x720)
    # Alone on the machine: the driver waits on the screen, and a loaded machine only makes it wait longer.
    set_tests_properties(XRun.ProjectWindow XRun.PanelsWithTheRealModel PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE)
  endif()
endif()

if(TINDRAL_BENCHMARKS)
  add_executable(bench_window bench/ui/WindowBenchmark.cpp)
  target_link_libraries(bench_window PRIVATE tindral_views tindral_test_fixtures)
  target_include_directories(bench_window PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
