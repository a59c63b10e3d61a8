# One static library per layer of src/layers.txt: pelsor_<layer>, linked to the layers directly
# below it. A layer that calls upward then fails to link, as scripts/check-layers fails on the
# include. pelsor_core is the interface over every core layer (all but app and tools).

file(STRINGS ${CMAKE_SOURCE_DIR}/src/layers.txt layer_lines REGEX "^[a-z]+:")
set(PELSOR_CORE_LAYERS "")
foreach(line IN LISTS layer_lines)
  string(REGEX MATCH "^([a-z]+):(.*)$" _ "${line}")
  set(layer ${CMAKE_MATCH_1})
  string(STRIP "${CMAKE_MATCH_2}" below)
  separate_arguments(below)
  if(layer STREQUAL "app" OR layer STREQUAL "tools")
    continue()
  endif()
  file(GLOB layer_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${layer}/*.cpp)
  if(layer STREQUAL "platform")
    file(GLOB os_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/${PELSOR_PLATFORM_DIR}/*.cpp)
    list(APPEND layer_sources ${os_sources})
  endif()
  add_library(pelsor_${layer} STATIC ${layer_sources})
  target_include_directories(pelsor_${layer} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  foreach(lower IN LISTS below)
    target_link_libraries(pelsor_${layer} PUBLIC pelsor_${lower})
  endforeach()
  list(APPEND PELSOR_CORE_LAYERS pelsor_${layer})
endforeach()

add_library(pelsor_core INTERFACE)
target_link_libraries(pelsor_core INTERFACE ${PELSOR_CORE_LAYERS})
