# Fails when a folder of src/ includes a header of a folder above it. Run by ctest; by hand:
#   cmake -DSOURCE_DIR=src -P scripts/check_layers.cmake
# Where a lower folder needs something from above (a dialog, a menu, the web-link music), it
# declares a seam that the program fills at start-up (screens/layers.cpp) instead.

cmake_minimum_required(VERSION 3.25)

# "folder: the folders it must not include".
set(rules
  "platform: state audio sound_pool widgets net world combat menus screens media"
  "audio: state sound_pool widgets net world combat menus screens media"
  "sound_pool: net world combat menus screens media"
  "world: widgets combat menus screens media"
  "combat: menus screens media"
  "media: screens"
)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR (the src folder) is not set")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(faults 0)
foreach(rule IN LISTS rules)
  string(REGEX MATCH "^([a-z_]+): (.*)$" _ "${rule}")
  set(folder "${CMAKE_MATCH_1}")
  string(REPLACE " " ";" forbidden "${CMAKE_MATCH_2}")
  file(GLOB files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  if(NOT files)
    message(SEND_ERROR "no sources in ${SOURCE_DIR}/${folder}")
    math(EXPR faults "${faults} + 1")
  endif()
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "include[ \t]*[\"<]([a-z_]+)/" _ "${line}")
      if(CMAKE_MATCH_1 AND CMAKE_MATCH_1 IN_LIST forbidden)
        file(RELATIVE_PATH where "${SOURCE_DIR}" "${file}")
        message(SEND_ERROR "${where}: ${folder}/ must not include ${CMAKE_MATCH_1}/: ${line}")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} includes across the layers")
endif()
message(STATUS "no folder includes one above it")
