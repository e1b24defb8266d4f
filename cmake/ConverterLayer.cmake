# Only src/serial talks to the converter library: its binding (serial/D2XXUnit_qv.h) and
# the library's own types (serial/d2xx_abi.h) stay in that folder, and everything above lists
# converters through serial::ListPorts and asks the port for what it needs. Checked when it
# builds, for every library and program of src/ (outside src/serial), apps/ and bench/;
# tests may drive the binding, they point it at the stand-in library.

function(_klv05_targets_below dir out)
  set(found ${${out}})
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  list(APPEND found ${targets})
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _klv05_targets_below(${child} found)
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Called from src/CMakeLists.txt; runs when the top folder is done, so that the programs
# of apps/ and bench/ are there to look at.
function(klv05_check_converter_layer)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _klv05_check_converter_layer_now)
endfunction()

function(_klv05_check_converter_layer_now)
  # Only the folders this configuration added: bench/ is left out with KLV05_BENCH off.
  set(targets)
  get_property(added DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  foreach(dir IN ITEMS src apps bench)
    if("${PROJECT_SOURCE_DIR}/${dir}" IN_LIST added)
      _klv05_targets_below(${PROJECT_SOURCE_DIR}/${dir} targets)
    endif()
  endforeach()

  set(checked)
  set(sources)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "_LIBRARY$|^EXECUTABLE$" OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    string(FIND "${dir}/" "${PROJECT_SOURCE_DIR}/src/serial/" in_serial)
    if(in_serial EQUAL 0)
      continue()
    endif()
    list(APPEND checked ${t})
    get_target_property(files ${t} SOURCES)
    foreach(f IN LISTS files)
      if(NOT IS_ABSOLUTE ${f})
        set(f ${dir}/${f})
      endif()
      # Generated sources include nothing of the converter's.
      string(FIND "${f}" "${CMAKE_BINARY_DIR}/" in_build)
      if(in_build EQUAL 0 OR f MATCHES "^\\$<")
        continue()
      endif()
      list(APPEND sources ${f})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES sources)

  set(list_file ${CMAKE_BINARY_DIR}/converter_layer_sources.txt)
  file(WRITE ${list_file} "${sources}")
  set(stamp ${CMAKE_BINARY_DIR}/converter_layer.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} "-DPATTERN=(^|/)(D2XXUnit_qv|d2xx_abi|ftd2xx)[.]h$"
            "-DWHAT=Only src/serial may include the converter library's headers (list converters with serial::ListPorts, ask the port for the rest)"
            -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/CheckNoIncludes.cmake
    DEPENDS ${sources} ${list_file} ${PROJECT_SOURCE_DIR}/cmake/CheckNoIncludes.cmake
    COMMENT "Checking that only src/serial includes the converter library's headers" VERBATIM)
  add_custom_target(klv05_converter_layer DEPENDS ${stamp})
  foreach(t IN LISTS checked)
    add_dependencies(${t} klv05_converter_layer)
  endforeach()
endfunction()
