# Fails when a file of src/ includes a header of a folder above its own, or of a folder beside it
# on the same layer. Run by ctest; by hand:
#   cmake -DSOURCE_DIR=src -P scripts/check_layers.cmake
# Every file of every folder is read, whatever its kind (.h, .cpp, .inc ...), and every include
# is followed to the file it names: "x.h" and "../screens/x.h" from the including file's folder
# first, then "screens/x.h" and <screens/x.h> from src/ (a header a folder of src/ lacks still
# counts as that folder's). A folder of src/ without a layer below
# fails the check, so a new folder gets its rule when it is made.
# Where a lower folder needs something from above (a dialog, a menu, the web-link music), it
# declares a seam that the program fills at start-up (screens/layers.cpp) instead.

cmake_minimum_required(VERSION 3.25)

# The layers, lowest first; folders on one line are one layer and include neither each other
# nor anything above. A folder includes its own files and the layers below it.
set(layers
  "platform"
  "audio"
  "state"
  "sound_pool"
  "world widgets"
  "combat"
  "net"
  "menus"
  "media"
  "screens"
  "app"
)
# Folders outside the layers, with the only folders they may include: the update helper is
# built without the game's library and uses the program swap alone.
set(apart
  "update_helper: platform"
)
# The few ties that run upward: "file: folders it may include besides its layer's -- why".
set(ties
  "state/v.h: net -- the global state holds the network client's frame clock"
  "state/v.cpp: net sound_pool -- the global state makes the frame clock, the socket and the package it holds"
  "state/state_loading.cpp: sound_pool world -- the global state loads the sound package and hands the world its sounds"
  "state/fault_log.cpp: net -- every fault line goes to the client trace as well"
  "sound_pool/music.cpp: widgets -- a track that cannot play is shown in the message dialog"
  "widgets/ui.cpp: net -- a widget's wait runs the network client's tick and sends its answers"
  "combat/weapon_menu.cpp: net -- the weapon menu runs the network client's tick while it waits"
  "net/commands_media.cpp: media -- the command table opens the audio player"
  "net/commands_menus.cpp: menus -- the command table opens the server's menus"
  "net/tick.cpp: media -- the tick polls the web-link music"
)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR (the src folder) is not set")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(faults 0)
macro(fault text)
  message(SEND_ERROR "${text}")
  math(EXPR faults "${faults} + 1")
endmacro()

# allowed_<folder>: the folders <folder> may include.
set(below "")
foreach(layer IN LISTS layers)
  string(REPLACE " " ";" folders "${layer}")
  foreach(folder IN LISTS folders)
    set(allowed_${folder} ${below} ${folder})
    set(has_rule_${folder} TRUE)
  endforeach()
  list(APPEND below ${folders})
endforeach()
foreach(rule IN LISTS apart)
  string(REGEX MATCH "^([a-z_]+): (.*)$" _ "${rule}")
  string(REPLACE " " ";" others "${CMAKE_MATCH_2}")
  set(allowed_${CMAKE_MATCH_1} ${others} ${CMAKE_MATCH_1})
  set(has_rule_${CMAKE_MATCH_1} TRUE)
endforeach()
foreach(tie IN LISTS ties)
  if(NOT tie MATCHES "^([a-z_/.]+): ([a-z_ ]+) -- .+$")
    fault("a tie without its folders or its reason: ${tie}")
    continue()
  endif()
  if(NOT EXISTS "${SOURCE_DIR}/${CMAKE_MATCH_1}")
    fault("a tie for a file that is gone: ${tie}")
  endif()
  string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" id)
  string(REPLACE " " ";" tie_${id} "${CMAKE_MATCH_2}")
endforeach()

file(GLOB top LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(folders_seen 0)
foreach(folder IN LISTS top)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${folder}")
    continue()
  endif()
  math(EXPR folders_seen "${folders_seen} + 1")
  if(NOT has_rule_${folder})
    fault("src/${folder}/ has no layer: give it one in scripts/check_layers.cmake")
    continue()
  endif()
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH where "${SOURCE_DIR}" "${file}")
    string(MAKE_C_IDENTIFIER "${where}" id)
    set(may ${allowed_${folder}} ${tie_${id}})
    get_filename_component(dir "${file}" DIRECTORY)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "include[ \t]*([\"<])([^\">]+)[\">]" _ "${line}")
      set(quoted "${CMAKE_MATCH_1}")
      set(named "${CMAKE_MATCH_2}")
      # Where the compiler finds it: beside the including file (quoted only), else under src/.
      # A header found in neither is a system or library header.
      set(target "")
      if(quoted STREQUAL "\"" AND EXISTS "${dir}/${named}")
        get_filename_component(target "${dir}/${named}" ABSOLUTE)
      elseif(EXISTS "${SOURCE_DIR}/${named}")
        get_filename_component(target "${SOURCE_DIR}/${named}" ABSOLUTE)
      elseif(named MATCHES "^\\.\\./|/\\.\\./")
        fault("${where}: includes ${named}, which is nowhere in src/: ${line}")
        continue()
      endif()
      if(NOT target STREQUAL "")
        file(RELATIVE_PATH reached "${SOURCE_DIR}" "${target}")
      else()
        # A header of a folder of src/ that is not there (yet): its folder is still known.
        string(REGEX MATCH "^[^/]+/" first "${named}")
        if(first STREQUAL "" OR NOT IS_DIRECTORY "${SOURCE_DIR}/${first}")
          continue()
        endif()
        set(reached "${named}")
      endif()
      if(reached MATCHES "^\\.\\./")
        fault("${where}: includes a file outside src/: ${line}")
        continue()
      endif()
      if(NOT reached MATCHES "/")
        fault("${where}: includes ${reached}, which belongs to no folder of src/: ${line}")
        continue()
      endif()
      string(REGEX MATCH "^[^/]+" other "${reached}")
      if(NOT other IN_LIST may)
        fault("${where}: ${folder}/ must not include ${other}/ (${reached}): ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(folders_seen EQUAL 0)
  fault("no folders in ${SOURCE_DIR}")
endif()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} faults in the layering of ${SOURCE_DIR}")
endif()
message(STATUS "every include of ${SOURCE_DIR} keeps to the layers")
