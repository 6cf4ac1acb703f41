# A recording X client for desktop tests (input, guard).
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
find_package(X11 REQUIRED)
add_library(vorn_recordingwindow STATIC ${CMAKE_CURRENT_LIST_DIR}/RecordingWindow.cc)
target_include_directories(vorn_recordingwindow PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vorn_recordingwindow PUBLIC X11::X11 PkgConfig::XKBCOMMON Threads::Threads)
