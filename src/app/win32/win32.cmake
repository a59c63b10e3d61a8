# The Windows shell: PelsorManager.exe, a GUI program, with the icon, version information and
# manifest compiled in by windres. The shell logic both shells share is pelsor_app.
enable_language(RC)

set(app_portable_sources behavior_flags bridge icon manager page_server startup_args window_layout)
list(TRANSFORM app_portable_sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
list(TRANSFORM app_portable_sources APPEND .cpp)
add_library(pelsor_app STATIC ${app_portable_sources} ${CMAKE_CURRENT_BINARY_DIR}/page_assets.S)
target_link_libraries(pelsor_app PUBLIC pelsor_api)

# The icon is drawn by the same code as the Linux icons, in a small program built for and run on
# the build machine.
find_program(PELSOR_HOST_CXX NAMES g++ c++ REQUIRED)
set(ico_tool ${CMAKE_CURRENT_BINARY_DIR}/pelsor-ico-tool)
set(ico_file ${CMAKE_CURRENT_BINARY_DIR}/pelsor.ico)
add_custom_command(OUTPUT ${ico_file}
  COMMAND ${PELSOR_HOST_CXX} -std=c++23 -O2 -I${CMAKE_SOURCE_DIR}/src -o ${ico_tool}
    ${CMAKE_CURRENT_SOURCE_DIR}/icon.cpp ${CMAKE_CURRENT_SOURCE_DIR}/win32/ico_tool.cpp
  COMMAND ${ico_tool} ${ico_file}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/icon.cpp ${CMAKE_CURRENT_SOURCE_DIR}/icon.h
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/ico_tool.cpp
  COMMENT "Drawing the program icon for Windows"
  VERBATIM)

set(PELSOR_ICO ${ico_file})
set(PELSOR_MANIFEST ${CMAKE_SOURCE_DIR}/resources/windows/PelsorManager.exe.manifest)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/pelsor.rc.in ${CMAKE_CURRENT_BINARY_DIR}/pelsor.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/pelsor.rc PROPERTIES
  OBJECT_DEPENDS "${ico_file};${PELSOR_MANIFEST}")

file(GLOB shell_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/win32/webview2/*.cpp)
list(REMOVE_ITEM shell_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/win32/main.cpp ${CMAKE_CURRENT_SOURCE_DIR}/win32/ico_tool.cpp)
add_library(pelsor_shell STATIC ${shell_sources})
target_link_libraries(pelsor_shell PUBLIC pelsor_app dwmapi ole32 uuid user32 gdi32 shell32 shlwapi)

add_executable(PelsorManager WIN32 win32/main.cpp ${CMAKE_CURRENT_BINARY_DIR}/pelsor.rc)
target_link_libraries(PelsorManager PRIVATE pelsor_shell)
