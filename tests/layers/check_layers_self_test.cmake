# The layer check run on a small tree whose every offence is known: it must fail and name each
# of them, and nothing else.
#   cmake -P check_layers_self_test.cmake
cmake_minimum_required(VERSION 3.25)

set(here "${CMAKE_CURRENT_LIST_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${here}/fixture -P ${here}/check_layers.cmake
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX MATCHALL "[^\n]*: #include[^\n]*" found "${output}")
set(expected
    "codecs/reader.cpp: #include \"server/handler.h\"  (codecs may not include from server)"
    "server/handler.cpp: #include <dirent.h>  (system headers belong to foundation/platform)"
    "ui/window.cpp: #include \"../codecs/reader.cpp\"  (ui takes only codecs/progress.h from codecs)"
    "ui/window.cpp: #include \"client/held_key.h\"  (ui may not include client/held_key.h)")
if(result EQUAL 0 OR NOT found STREQUAL expected)
    message(FATAL_ERROR "The layer check did not name exactly the fixture's offences "
                        "(exit code ${result}):\n${output}")
endif()
message("The layer check names the fixture's offences and fails.")
