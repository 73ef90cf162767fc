# The window state: every user operation of a window, without any view.
add_library(tindral_state STATIC
  src/State/AppState.cpp
  src/State/PlayerControl.cpp
)
target_link_libraries(tindral_state PUBLIC tindral_export tindral_media tindral_imaging tindral_vision tindral_model
                      Qt6::Concurrent Qt6::Gui)

tindral_add_tests(test_state state tindral_state tindral_test_fixtures)
