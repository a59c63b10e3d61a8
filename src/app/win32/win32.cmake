# The Windows shell: PelsorManager.exe, a GUI program, with the icon, version information and
# manifest compiled in by windres. The shell logic both shells share is pelsor_app.
enable_language(RC)

set(app_portable_sources behavior_flags bridge icon manager page_server startup_args tunnel_tray window_layout)
list(TRANSFORM app_portable_sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
list(TRANSFORM app_portable_sources APPEND .cpp)
add_library(pelsor_app STATIC ${app_portable_sources} ${CMAKE_CURRENT_BINARY_DIR}/page_assets.S)
target_link_libraries(pelsor_app PUBLIC pelsor_api)

# The icon is drawn by the same code as the Linux icons, in a small program built for and run on
# the build machine.
find_program(PELSOR_HOST_CXX NAMES g++ c++ REQUIRED)
set(ico_tool ${CMAKE_CURRENT_BINARY_DIR}/pelsor-ico-tool)
set(ico_file ${CMAKE_CURRENT_BINARY_DIR}/pelsor.ico)
set(offline_ico_file ${CMAKE_CURRENT_BINARY_DIR}/pelsor-offline.ico)
add_custom_command(OUTPUT ${ico_file} ${offline_ico_file}
  COMMAND ${PELSOR_HOST_CXX} -std=c++23 -O2 -I${CMAKE_SOURCE_DIR}/src -o ${ico_tool}
    ${CMAKE_CURRENT_SOURCE_DIR}/icon.cpp ${CMAKE_CURRENT_SOURCE_DIR}/win32/ico_tool.cpp
  COMMAND ${ico_tool} ${ico_file} ${offline_ico_file}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/icon.cpp ${CMAKE_CURRENT_SOURCE_DIR}/icon.h
    ${CMAKE_CURRENT_SOURCE_DIR}/win32/ico_tool.cpp
  COMMENT "Drawing the program icon for Windows"
  VERBATIM)

set(PELSOR_ICO ${ico_file})
set(PELSOR_OFFLINE_ICO ${offline_ico_file})
set(PELSOR_MANIFEST ${CMAKE_SOURCE_DIR}/resources/windows/PelsorManager.exe.manifest)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/pelsor.rc.in ${CMAKE_CURRENT_BINARY_DIR}/pelsor.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/pelsor.rc PROPERTIES
  OBJECT_DEPENDS "${ico_file};${offline_ico_file};${PELSOR_MANIFEST}")

file(GLOB shell_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/win32/webview2/*.cpp)
list(REMOVE_ITEM shell_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/win32/main.cpp ${CMAKE_CURRENT_SOURCE_DIR}/win32/ico_tool.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/win32/webview2/runtime_loader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/win32/webview2/embedded_loader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/win32/webview2/carried_loader.cpp)
add_library(pelsor_shell STATIC ${shell_sources})
target_link_libraries(pelsor_shell PUBLIC pelsor_app dwmapi ole32 uuid user32 gdi32 shell32 shlwapi)

# Test builds only: lets a test start the manager without the web view (webview2/skip_switch.h).
# Never on in a build that is given to users (scripts/package windows has its own build folder).
option(PELSOR_TEST_HOOKS "Accept the test-only start-up switches" OFF)
if(PELSOR_TEST_HOOKS)
  set_property(SOURCE win32/webview2/skip_switch.cpp APPEND PROPERTY COMPILE_DEFINITIONS PELSOR_TEST_HOOKS)
endif()

# How the manager reaches the WebView2 runtime (webview2/loader.h): by default our own loader;
# given the path of the vendor's WebView2Loader.dll, the program carries that file instead.
set(PELSOR_WEBVIEW2_LOADER "" CACHE FILEPATH "The vendor's WebView2Loader.dll to carry in PelsorManager.exe (empty: our own loader)")
add_library(pelsor_runtime_loader OBJECT win32/webview2/runtime_loader.cpp)
target_link_libraries(pelsor_runtime_loader PUBLIC pelsor_shell)

# pelsor_carried_loader(<name> <dll>): the loader that carries <dll> and puts it into place.
function(pelsor_carried_loader name dll)
  # Also called from the tests' folder: paths from the top.
  set(sources ${CMAKE_SOURCE_DIR}/src/app/win32/webview2)
  set(data ${sources}/carried_loader.cpp)
  add_library(${name} OBJECT ${sources}/embedded_loader.cpp ${data})
  target_link_libraries(${name} PUBLIC pelsor_shell)
  # Per target, so that several loaders can carry different files; the object is made again
  # whenever the file changes.
  target_compile_definitions(${name} PRIVATE PELSOR_CARRIED_LOADER_FILE="${dll}")
  set_property(SOURCE ${data} TARGET_DIRECTORY ${name} APPEND PROPERTY OBJECT_DEPENDS ${dll})
endfunction()

# The icon, version information and manifest, once for every manager program.
add_library(pelsor_manager_resources OBJECT ${CMAKE_CURRENT_BINARY_DIR}/pelsor.rc)

# pelsor_manager_program(<name> <loader>): the manager program with one of the loaders above.
function(pelsor_manager_program name loader)
  add_executable(${name} WIN32 ${CMAKE_SOURCE_DIR}/src/app/win32/main.cpp)
  target_link_libraries(${name} PRIVATE pelsor_manager_resources ${loader})
endfunction()

if(PELSOR_WEBVIEW2_LOADER)
  if(NOT EXISTS ${PELSOR_WEBVIEW2_LOADER})
    message(FATAL_ERROR "PELSOR_WEBVIEW2_LOADER names ${PELSOR_WEBVIEW2_LOADER}, which does not exist")
  endif()
  pelsor_carried_loader(pelsor_vendor_loader ${PELSOR_WEBVIEW2_LOADER})
  pelsor_manager_program(PelsorManager pelsor_vendor_loader)
else()
  pelsor_manager_program(PelsorManager pelsor_runtime_loader)
endif()
