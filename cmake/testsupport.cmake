# Shared test main: a QGuiApplication exists for every test.
add_library(tindral_test_main STATIC tests/support/TestMain.cpp)
target_link_libraries(tindral_test_main PUBLIC GTest::gtest Qt6::Gui Qt6::Multimedia)

# Shared fixtures (test videos, fake segmenter): every *.cpp in tests/fixtures.
file(GLOB fixture_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fixtures/*.cpp)
if(fixture_sources)
  add_library(tindral_test_fixtures STATIC ${fixture_sources})
else()
  add_library(tindral_test_fixtures INTERFACE)
endif()
target_include_directories(tindral_test_fixtures INTERFACE ${PROJECT_SOURCE_DIR}/tests)
