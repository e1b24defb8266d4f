# Build time on a small machine: each target compiles its sources in batches, so the Qt,
# standard library and GoogleTest code that every source pulls in is parsed and generated
# once per batch instead of once per source. A source that cannot share a batch sets
# SKIP_UNITY_BUILD_INCLUSION where it is listed, saying why.
#
# The batch files are our own rather than CMake's unity build: CMake's name each source by
# its absolute path, so a compiler cache filled by one checkout served no other. Ours name
# each source relative to the batch file, and tools/test.sh gives ccache the checkout as its
# base folder, so a clone in any folder reuses what another compiled.
# KLV05_UNITY=OFF builds one source at a time (to check that every file includes what it
# uses, or to bisect a compile error).
include_guard(GLOBAL)

option(KLV05_UNITY "Compile each target's sources in batches" ON)
set(KLV05_UNITY_BATCH 8 CACHE STRING "Sources per batch")

# Every target below `dir`, its subfolders included.
function(klv05_targets_below dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    klv05_targets_below(${sub} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Puts the C++ sources of `target` into batch files; the sources themselves stay listed
# (for the moc and the IDE) but are no longer compiled on their own.
function(klv05_batch_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batchable)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(generated ${path} TARGET_DIRECTORY ${target} GENERATED)
    if(NOT skip AND NOT generated)
      list(APPEND batchable ${path})
    endif()
  endforeach()
  list(LENGTH batchable count)
  if(count LESS 2)
    return()
  endif()
  set(batch_dir ${binary_dir}/batches/${target})
  set(index 0)
  set(in_batch 0)
  set(content "/* Sources of ${target} compiled together (cmake/BuildSpeed.cmake) */\n")
  set(batches)
  foreach(path IN LISTS batchable)
    file(RELATIVE_PATH relative ${batch_dir} ${path})
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL KLV05_UNITY_BATCH)
      file(CONFIGURE OUTPUT ${batch_dir}/batch_${index}.cxx CONTENT "${content}" @ONLY)
      list(APPEND batches ${batch_dir}/batch_${index}.cxx)
      math(EXPR index "${index} + 1")
      set(in_batch 0)
      set(content "/* Sources of ${target} compiled together (cmake/BuildSpeed.cmake) */\n")
    endif()
  endforeach()
  if(in_batch GREATER 0)
    file(CONFIGURE OUTPUT ${batch_dir}/batch_${index}.cxx CONTENT "${content}" @ONLY)
    list(APPEND batches ${batch_dir}/batch_${index}.cxx)
  endif()
  set_source_files_properties(${batchable} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batches})
endfunction()

# Called once every target is defined (the end of the top CMakeLists.txt).
function(klv05_batch_all_targets)
  if(NOT KLV05_UNITY)
    return()
  endif()
  klv05_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    klv05_batch_target(${target})
  endforeach()
endfunction()
