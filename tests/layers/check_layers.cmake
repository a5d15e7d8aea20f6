# Checks the includes of the program's sources against its layers:
#   cmake -DROOT=<source folder> -P check_layers.cmake
# The layers, lowest first, are foundation, codecs, server, client and ui; a file may include
# headers of its own layer and of the layers beneath it only. The interface takes from codecs/
# nothing but codecs/progress.h (the progress callback type it implements), and never the
# client's held vault key (client/held_key.h): no window holds the key. The system's own
# headers <unistd.h>, <sys/...>, <dirent.h> and <fcntl.h> belong to foundation/platform alone.
# Every include that breaks a rule is printed as "file: #include ..." with the rule it breaks,
# and the run fails.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}")
    message(FATAL_ERROR "ROOT must name the source folder")
endif()
get_filename_component(root "${ROOT}" ABSOLUTE)

set(layers foundation codecs server client ui)
set(ui_from_codecs "codecs/progress.h")
set(ui_never "client/held_key.h")
set(platform_only_regex "^(unistd\\.h|sys/.*|dirent\\.h|fcntl\\.h)$")

# The layer of a path relative to the root (its first folder), or "" when it is in none.
function(layer_of relative out)
    string(REGEX MATCH "^[^/]+" first "${relative}")
    if(first IN_LIST layers)
        set(${out} "${first}" PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

set(offences 0)
foreach(layer IN LISTS layers)
    list(FIND layers ${layer} rank)
    file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE "${root}"
         "${root}/${layer}/*.h" "${root}/${layer}/*.cpp")
    list(SORT sources)
    foreach(source IN LISTS sources)
        get_filename_component(source_dir "${root}/${source}" DIRECTORY)
        file(STRINGS "${root}/${source}" lines REGEX "^[ \t]*#[ \t]*include")
        foreach(line IN LISTS lines)
            if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
                continue()
            endif()
            set(quote "${CMAKE_MATCH_1}")
            set(name "${CMAKE_MATCH_2}")
            set(rule "")
            if(quote STREQUAL "<")
                if(name MATCHES "${platform_only_regex}" AND NOT source MATCHES "^foundation/platform/")
                    set(rule "system headers belong to foundation/platform")
                endif()
            else()
                # A name relative to the including file is judged by where it really lies.
                layer_of("${name}" target)
                set(target_path "${name}")
                if(target STREQUAL "" AND EXISTS "${source_dir}/${name}")
                    get_filename_component(resolved "${source_dir}/${name}" ABSOLUTE)
                    file(RELATIVE_PATH target_path "${root}" "${resolved}")
                    layer_of("${target_path}" target)
                endif()
                if(NOT target STREQUAL "")
                    list(FIND layers ${target} target_rank)
                    if(target_rank GREATER rank)
                        set(rule "${layer} may not include from ${target}")
                    elseif(layer STREQUAL "ui" AND target_path IN_LIST ui_never)
                        set(rule "ui may not include ${target_path}")
                    elseif(layer STREQUAL "ui" AND target STREQUAL "server")
                        set(rule "ui may not include from server")
                    elseif(layer STREQUAL "ui" AND target STREQUAL "codecs"
                           AND NOT target_path IN_LIST ui_from_codecs)
                        set(rule "ui takes only ${ui_from_codecs} from codecs")
                    endif()
                endif()
            endif()
            if(NOT rule STREQUAL "")
                string(STRIP "${line}" shown)
                message("${source}: ${shown}  (${rule})")
                math(EXPR offences "${offences} + 1")
            endif()
        endforeach()
    endforeach()
endforeach()

if(offences GREATER 0)
    message(FATAL_ERROR "${offences} include(s) break the layer rules")
endif()
message("The includes keep to the layers.")
