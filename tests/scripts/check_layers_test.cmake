# The layering check on small source trees: each case writes one file into a tree that keeps to
# the layers and says whether the check must pass or fail. Run by ctest:
#   cmake -DCHECK=scripts/check_layers.cmake -DWORK_DIR=<empty folder> -P tests/scripts/check_layers_test.cmake

cmake_minimum_required(VERSION 3.25)
if(NOT CHECK OR NOT WORK_DIR)
  message(FATAL_ERROR "CHECK (the layering check) and WORK_DIR (a scratch folder) must be set")
endif()

# A tree with a file in every folder the check knows, each including only what it may.
function(make_tree root)
  file(REMOVE_RECURSE "${root}")
  foreach(folder platform audio state sound_pool world widgets combat net menus media screens app
                 update_helper)
    file(WRITE "${root}/${folder}/${folder}.h" "#pragma once\n#include <string>\n#include \"platform/platform.h\"\n")
  endforeach()
  file(WRITE "${root}/platform/platform.h" "#pragma once\n")
  file(WRITE "${root}/screens/game.h" "#pragma once\n#include \"net/net.h\"\n#include \"menus/menus.h\"\n")
  file(WRITE "${root}/app/main.cpp" "#include \"screens/game.h\"\n")
  # The files the check's listed ties name, so that none of them is missing.
  foreach(tied state/v.h state/v.cpp state/state_loading.cpp state/fault_log.cpp sound_pool/music.cpp
                widgets/ui.cpp combat/weapon_menu.cpp net/commands_media.cpp net/commands_menus.cpp
                net/tick.cpp)
    file(WRITE "${root}/${tied}" "\n")
  endforeach()
endfunction()

# "name|file|its text|pass or fail"; the file is written into a fresh tree before the check runs.
set(cases
  "a tree that keeps to the layers|world/extra.cpp|#include \"world/world.h\"|pass"
  "a lower layer from a header|widgets/extra.h|#include \"sound_pool/sound_pool.h\"|pass"
  "a file beside it, quoted without a folder|world/extra.cpp|#include \"world.h\"|pass"
  "a standard header|net/extra.cpp|#include <vector>|pass"
  "a listed tie|net/tick.cpp|#include \"media/media.h\"|pass"
  "a higher layer from a source file|world/extra.cpp|#include \"screens/game.h\"|fail"
  "a higher layer from a header|state/extra.h|  #  include \"net/net.h\"|fail"
  "a higher layer from an .inc file|audio/kernels.inc|#include \"screens/game.h\"|fail"
  "a higher layer from an .ipp file|audio/kernels.ipp|#include \"screens/game.h\"|fail"
  "a higher layer through ../|world/extra.cpp|#include \"../screens/game.h\"|fail"
  "a higher layer through ../ in a subfolder|world/deep/extra.cpp|#include \"../../screens/game.h\"|fail"
  "a missing header of a higher layer|world/extra.cpp|#include \"screens/gone.h\"|fail"
  "a higher layer in angle brackets|combat/extra.cpp|#include <menus/menus.h>|fail"
  "a folder beside it on its layer|world/extra.cpp|#include \"widgets/widgets.h\"|fail"
  "a tie used by a file it does not name|net/other.cpp|#include \"media/media.h\"|fail"
  "the listed tie beyond its folders|net/tick.cpp|#include \"screens/game.h\"|fail"
  "the update helper beyond the platform|update_helper/main.cpp|#include \"state/state.h\"|fail"
  "a ../ include that leads nowhere|world/extra.cpp|#include \"../nowhere/x.h\"|fail"
  "a folder without a layer|tools_inside/extra.cpp|#include <vector>|fail"
)

set(failed 0)
set(count 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  list(GET parts 2 text)
  list(GET parts 3 expected)
  set(root "${WORK_DIR}/tree")
  make_tree("${root}")
  file(APPEND "${root}/${path}" "// ${name}\n${text}\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${root} -P "${CHECK}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 0)
    set(got pass)
  else()
    set(got fail)
  endif()
  math(EXPR count "${count} + 1")
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "${name}: the check should ${expected} and did ${got}:\n${out}${err}")
    math(EXPR failed "${failed} + 1")
  elseif(got STREQUAL fail AND NOT err MATCHES "${path}|tools_inside")
    message(SEND_ERROR "${name}: the check failed without naming ${path}:\n${err}")
    math(EXPR failed "${failed} + 1")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}/tree")
if(failed GREATER 0)
  message(FATAL_ERROR "${failed} of ${count} cases went wrong")
endif()
message(STATUS "${count} cases as expected")
