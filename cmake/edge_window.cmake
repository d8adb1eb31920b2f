# Quorvane.exe, the window on Windows: the page in Edge's app mode, served by
# the browser shell (included from CMakeLists.txt when WIN32).
set(_edge_window_srcs ${CMAKE_SOURCE_DIR}/src/main_edge.cpp ${CMAKE_SOURCE_DIR}/src/shell/edge/edge_shell.cpp)
add_executable(quorvane-edge WIN32 ${_edge_window_srcs})
set_target_properties(quorvane-edge PROPERTIES OUTPUT_NAME Quorvane)
target_link_libraries(quorvane-edge PRIVATE qv_shell_web)
# A test build that starts a stand-in in Edge's place (QUORVANE_TEST_EDGE);
# the shipped program reads no environment of its own.
add_executable(quorvane-edge-test WIN32 ${_edge_window_srcs})
target_compile_definitions(quorvane-edge-test PRIVATE QUORVANE_TEST_HOOKS=1)
target_link_libraries(quorvane-edge-test PRIVATE qv_shell_web)

# The manifest, the icon and the version record (cmake/windows_exe.cmake);
# the shipped program is signed when the build has a certificate.
enable_language(RC)
include(${CMAKE_SOURCE_DIR}/cmake/windows_exe.cmake)
foreach(_target IN ITEMS quorvane-edge quorvane-edge-test)
  quorvane_windows_resources(${_target})
endforeach()
# Release builds are linked stripped: the file signed is the file shipped
# (stripping it later would break the signature).
target_link_options(quorvane-edge PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
quorvane_sign_exe(quorvane-edge)
