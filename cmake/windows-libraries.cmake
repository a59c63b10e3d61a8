# The libraries of a Windows build. nlohmann and toml++ are header-only and come from the host's
# Debian packages through a folder that links to just their two header folders (the rest of
# /usr/include would bring glibc's headers in). RE2, simdjson and GoogleTest are built once by
# scripts/windows-prefix into build/windows-prefix.

set(PELSOR_WINDOWS_PREFIX ${CMAKE_SOURCE_DIR}/build/windows-prefix CACHE PATH "Libraries built for Windows")
if(NOT EXISTS ${PELSOR_WINDOWS_PREFIX}/re2.done OR NOT EXISTS ${PELSOR_WINDOWS_PREFIX}/simdjson.done)
  message(FATAL_ERROR "RE2 or simdjson for Windows is missing: run scripts/windows-prefix first")
endif()

set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(folder nlohmann toml++)
  if(NOT EXISTS ${host_headers}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${host_headers}/${folder} SYMBOLIC)
  endif()
endforeach()

add_library(pelsor_json INTERFACE)
target_include_directories(pelsor_json SYSTEM INTERFACE ${host_headers})
add_library(pelsor_toml INTERFACE)
target_include_directories(pelsor_toml SYSTEM INTERFACE ${host_headers})
target_compile_definitions(pelsor_toml INTERFACE TOML_HEADER_ONLY=1)

find_package(re2 CONFIG REQUIRED PATHS ${PELSOR_WINDOWS_PREFIX} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
add_library(pelsor_re2 INTERFACE)
target_link_libraries(pelsor_re2 INTERFACE re2::re2)

find_package(simdjson CONFIG REQUIRED PATHS ${PELSOR_WINDOWS_PREFIX} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
add_library(pelsor_simdjson INTERFACE)
target_link_libraries(pelsor_simdjson INTERFACE simdjson::simdjson)

find_package(GTest CONFIG PATHS ${PELSOR_WINDOWS_PREFIX} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

# The vendor's WebView2 SDK for the manager's web view.
include(${CMAKE_CURRENT_LIST_DIR}/webview2-sdk.cmake)
