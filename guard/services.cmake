# The guard's services (windows, modes, caret, pasteboard): sources and tests.
set(GUARD_SERVICE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServicesUnbuilt.cc)
set(GUARD_SERVICE_PKGS "")
