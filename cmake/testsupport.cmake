# Shared test main (runs a QCoreApplication-free gtest main; tests that need Qt's event loop make their own app)
add_library(tindral_test_main STATIC tests/support/TestMain.cpp)
target_link_libraries(tindral_test_main PUBLIC GTest::gtest Qt6::Gui)
