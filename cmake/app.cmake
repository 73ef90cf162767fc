# The application.
add_executable(tindral src/main.cpp)
target_link_libraries(tindral PRIVATE tindral_views Qt6::Widgets)
install(TARGETS tindral RUNTIME DESTINATION bin)

# Desktop integration: launcher, icon and the project file type.
include(GNUInstallDirs)
install(FILES data/tindral.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/tindral.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/tindral-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME tindral.xml)
install(CODE "
  if(NOT \"\$ENV{DESTDIR}\")
    find_program(UPDATE_MIME update-mime-database)
    find_program(UPDATE_DESKTOP update-desktop-database)
    if(UPDATE_MIME)
      execute_process(COMMAND \${UPDATE_MIME} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/mime\")
    endif()
    if(UPDATE_DESKTOP)
      execute_process(COMMAND \${UPDATE_DESKTOP} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
    endif()
  endif()
")

if(TINDRAL_TESTS)
  add_test(NAME Install.DesktopIntegration
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -P ${PROJECT_SOURCE_DIR}/tests/install/CheckInstall.cmake)
endif()
