# The application.
add_executable(tindral src/main.cpp)
target_link_libraries(tindral PRIVATE tindral_views Qt6::Widgets)
install(TARGETS tindral RUNTIME DESTINATION bin)
