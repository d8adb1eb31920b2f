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

# The manifest and the version record.
enable_language(RC)
set(_edge_window_rc ${CMAKE_SOURCE_DIR}/packaging/windows/quorvane.rc)
set_source_files_properties(${_edge_window_rc} PROPERTIES OBJECT_DEPENDS
                            ${CMAKE_SOURCE_DIR}/packaging/windows/quorvane.manifest)
foreach(_target IN ITEMS quorvane-edge quorvane-edge-test)
  target_sources(${_target} PRIVATE ${_edge_window_rc})
  target_include_directories(${_target} PRIVATE ${CMAKE_SOURCE_DIR}/packaging/windows)
endforeach()
