# The Windows shell: PelsorManager.exe, a GUI program, with the icon, version information and
# manifest compiled in by windres. The shell logic both shells share is pelsor_app.
enable_language(RC)

# The same list as on Linux: every source directly in src/app/ (the OS-only ones sit in gtk/ and
# win32/).
file(GLOB app_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
add_library(pelsor_app STATIC ${app_sources} ${CMAKE_CURRENT_BINARY_DIR}/page_assets.S)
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
# Test builds only: lets a test start the manager without the web view (webview2/skip_switch.h).
# Never on in a build that is given to users (scripts/package windows has its own build folder).
option(PELSOR_TEST_HOOKS "Accept the test-only start-up switches" OFF)

# The version information says what kind of build the program is, where anyone (the installer
# check, Explorer's file properties) can read it: VS_FF_DEBUG for a build that is not optimised,
# VS_FF_PRIVATEBUILD with a PrivateBuild text for one that accepts the test switches.
# (winver.h's VS_FF_* names do not reach windres's expressions, so the numbers: VS_FF_DEBUG is 1,
# VS_FF_PRIVATEBUILD 8.)
set(file_flags 0)
set(PELSOR_PRIVATE_BUILD "")
if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  math(EXPR file_flags "${file_flags} | 0x1")
endif()
if(PELSOR_TEST_HOOKS)
  math(EXPR file_flags "${file_flags} | 0x8")
  set(PELSOR_PRIVATE_BUILD "      VALUE \"PrivateBuild\", \"test build: accepts PELSOR_TEST_SKIP_WEBVIEW\"")
endif()
math(EXPR PELSOR_FILE_FLAGS "${file_flags}" OUTPUT_FORMAT HEXADECIMAL)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/pelsor.rc.in ${CMAKE_CURRENT_BINARY_DIR}/pelsor.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/pelsor.rc PROPERTIES
  OBJECT_DEPENDS "${ico_file};${offline_ico_file};${PELSOR_MANIFEST}")

# The vendor's WebView2 SDK (cmake/webview2-sdk.cmake): its header for the shell, its loader
# carried in the program.
add_library(pelsor_webview2_sdk INTERFACE)
target_include_directories(pelsor_webview2_sdk SYSTEM INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/win32/webview2/shim
  ${PELSOR_WEBVIEW2_INCLUDE})
target_compile_definitions(pelsor_webview2_sdk INTERFACE
  "PELSOR_WEBVIEW2_TARGET_VERSION=L\"${PELSOR_WEBVIEW2_TARGET_VERSION}\"")

file(GLOB shell_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/win32/webview2/*.cpp)
list(REMOVE_ITEM shell_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/win32/main.cpp ${CMAKE_CURRENT_SOURCE_DIR}/win32/ico_tool.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/win32/webview2/carried_loader.cpp)
add_library(pelsor_shell STATIC ${shell_sources})
target_link_libraries(pelsor_shell PUBLIC pelsor_app pelsor_webview2_sdk dwmapi ole32 uuid user32 gdi32 shell32 shlwapi)

if(PELSOR_TEST_HOOKS)
  set_property(SOURCE win32/webview2/skip_switch.cpp APPEND PROPERTY COMPILE_DEFINITIONS PELSOR_TEST_HOOKS)
endif()

# The vendor's WebView2Loader.dll as read-only data of the program (carried_loader.cpp); the object
# is made again whenever the file changes.
set(carried_loader ${CMAKE_CURRENT_SOURCE_DIR}/win32/webview2/carried_loader.cpp)
set_source_files_properties(${carried_loader} PROPERTIES
  COMPILE_DEFINITIONS "PELSOR_CARRIED_LOADER_FILE=\"${PELSOR_WEBVIEW2_LOADER}\""
  OBJECT_DEPENDS ${PELSOR_WEBVIEW2_LOADER})
target_sources(pelsor_shell PRIVATE ${carried_loader})

# The icon, version information and manifest.
add_executable(PelsorManager WIN32 ${CMAKE_CURRENT_SOURCE_DIR}/win32/main.cpp ${CMAKE_CURRENT_BINARY_DIR}/pelsor.rc)
target_link_libraries(PelsorManager PRIVATE pelsor_shell)
