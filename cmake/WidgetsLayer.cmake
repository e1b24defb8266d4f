# Nothing below the windows uses QtWidgets, so the command-line tools, the simulator and
# most tests run without a display. Two checks, for every library of src/ outside src/ui:
#  - when the build is generated: no library links QtWidgets, directly or through another
#    of our libraries;
#  - when it builds: no source includes a QtWidgets header (a header alone compiles, since
#    Qt's include folder is on every path, and a header-only use would link).

function(_klv05_link_closure target out)
  set(seen ${${out}})
  get_target_property(direct ${target} LINK_LIBRARIES)
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(item IN LISTS direct iface)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item STREQUAL "" OR item MATCHES "-NOTFOUND$" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^klv05_" AND TARGET ${item})
      _klv05_link_closure(${item} seen)
    endif()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(klv05_check_widgets_layer)
  get_property(folders DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  set(libraries)
  foreach(folder IN LISTS folders)
    if(folder STREQUAL "${CMAKE_CURRENT_SOURCE_DIR}/ui")
      continue()
    endif()
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type MATCHES "_LIBRARY$" AND NOT type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND libraries ${t})
      endif()
    endforeach()
  endforeach()

  set(sources)
  foreach(lib IN LISTS libraries)
    set(closure)
    _klv05_link_closure(${lib} closure)
    foreach(item IN LISTS closure)
      if(item MATCHES "^Qt[0-9]*::Widgets" OR item MATCHES "Qt[0-9]*Widgets")
        message(FATAL_ERROR "${lib} links ${item}: only src/ui may use QtWidgets")
      endif()
    endforeach()
    get_target_property(dir ${lib} SOURCE_DIR)
    get_target_property(files ${lib} SOURCES)
    foreach(f IN LISTS files)
      if(NOT IS_ABSOLUTE ${f})
        set(f ${dir}/${f})
      endif()
      # Generated sources (the finaliser's embedded bytes) are made from targets that
      # themselves wait for this check; they include nothing of ours.
      string(FIND "${f}" "${CMAKE_BINARY_DIR}/" in_build)
      if(in_build EQUAL 0)
        continue()
      endif()
      list(APPEND sources ${f})
    endforeach()
  endforeach()

  if(NOT TARGET Qt6::Widgets)
    return()
  endif()
  get_target_property(widget_dirs Qt6::Widgets INTERFACE_INCLUDE_DIRECTORIES)
  list(FILTER widget_dirs INCLUDE REGEX "QtWidgets$")
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/widgets_layer_sources.txt)
  file(WRITE ${list_file} "${sources}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/widgets_layer.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} "-DPATTERN=^QtWidgets(/|$)"
            -DHEADERS=${widget_dirs} "-DWHAT=Only src/ui may include QtWidgets headers"
            -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/CheckNoIncludes.cmake
    DEPENDS ${sources} ${list_file} ${PROJECT_SOURCE_DIR}/cmake/CheckNoIncludes.cmake
    COMMENT "Checking that nothing below src/ui includes QtWidgets" VERBATIM)
  add_custom_target(klv05_widgets_layer DEPENDS ${stamp})
  foreach(lib IN LISTS libraries)
    add_dependencies(${lib} klv05_widgets_layer)
  endforeach()
endfunction()
