# Warnings and sanitizers for every target of the project (Qt's headers come in as
# system headers through its imported targets, so they stay quiet).
add_compile_options(-Wall -Wextra -Wshadow)
add_compile_definitions(QT_NO_KEYWORDS)
if(KLV05_WERROR)
  add_compile_options(-Werror)
endif()

# Sanitizer and fuzz builds carry line tables only (-g1): enough for the file:line of every
# frame in a report, at a third less compile time and half the object size of full -g.
if(KLV05_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(KLV05_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=thread)
endif()
if(KLV05_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KLV05_FUZZ needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds every subfolder of the current folder that has its own CMakeLists.txt, so a
# subsystem joins the build by creating its folder.
function(klv05_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# klv05_add_test(NAME [WIDGETS] SOURCES sources... LIBS libs... [LABELS labels...])
# One GoogleTest executable per module; each case becomes a CTest test. WIDGETS: the
# executable runs under a QApplication with the window layer's hooks (real windows).
function(klv05_add_test name)
  cmake_parse_arguments(T "WIDGETS" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set(entry klv05_test_main)
  if(T_WIDGETS)
    set(entry klv05_ui_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${entry} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    KLV05_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    KLV05_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(props TIMEOUT 300)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${props})
endfunction()
