# The guard's services (windows, modes, caret, pasteboard): sources and tests.
set(GUARD_SERVICE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/XClient.cc
  ${CMAKE_CURRENT_LIST_DIR}/WindowGeometry.cc
  ${CMAKE_CURRENT_LIST_DIR}/Windows_x11.cc
  ${CMAKE_CURRENT_LIST_DIR}/ModeFilter.cc
  ${CMAKE_CURRENT_LIST_DIR}/Modes_x11.cc
  ${CMAKE_CURRENT_LIST_DIR}/FileUris.cc
  ${CMAKE_CURRENT_LIST_DIR}/Pasteboard_x11.cc
  ${CMAKE_CURRENT_LIST_DIR}/CaretReports.cc
  ${CMAKE_CURRENT_LIST_DIR}/CaretWatch_atspi.cc)
set(GUARD_SERVICE_PKGS x11 xrandr xfixes xtst atspi-2 gio-2.0)

# The services as a library of their own, so tests can link them with a
# recording emit() instead of the guard's frame.
if(NOT TARGET vorn_guard_services)
  pkg_check_modules(GUARD_SERVICE_DEPS REQUIRED IMPORTED_TARGET ${GUARD_SERVICE_PKGS})
  add_library(vorn_guard_services STATIC ${GUARD_SERVICE_SOURCES})
  target_include_directories(vorn_guard_services PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(vorn_guard_services PUBLIC vorn_common vorn_x11 PkgConfig::GUARD_SERVICE_DEPS)

  vorn_unit_test(guard_services_unit_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/window_geometry_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/tests/mode_filter_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/tests/file_uris_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/tests/caret_reports_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/tests/no_display_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/tests/RecordingEmit.cc
    LIBS vorn_guard_services)

  # X tests: they need the test desktop (a window manager, the dummy driver).
  set(_guard_x_tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/windows_x11_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/modes_x11_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/XTestWindows.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/pasteboard_x11_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/ClipboardOwner.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/caret_atspi_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/GtkTestWindow.cc
    ${CMAKE_CURRENT_LIST_DIR}/tests/RecordingEmit.cc)
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/support/CMakeLists.txt)
    vorn_desktop_test(guard_services_desktop_tests SOURCES ${_guard_x_tests} LIBS vorn_guard_services)
  else()
    # Until the shared test-desktop support exists: the same label, no support library.
    add_executable(guard_services_desktop_tests ${_guard_x_tests})
    target_link_libraries(guard_services_desktop_tests PRIVATE vorn_guard_services
      GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(guard_services_desktop_tests
      PROPERTIES LABELS desktop RUN_SERIAL TRUE DISCOVERY_TIMEOUT 30)
  endif()
  target_compile_definitions(guard_services_desktop_tests PRIVATE
    GUARD_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}/tests")
endif()
