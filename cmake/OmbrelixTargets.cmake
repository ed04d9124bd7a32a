# Helpers that give every target of ours the same flags and layout.

# Warnings are errors in our own code only; third-party headers come in as system includes. The fuzz build
# (another compiler, other warnings) and the sanitised build (the instrumentation makes GCC give false warnings, of
# -Wmaybe-uninitialized most of all) report them without stopping.
# In a unity build every source is an included file, for which GCC takes a test fixture in an anonymous namespace
# for one declared in a header (-Wsubobject-linkage).
function(ombrelix_warnings target)
  set(errors -Werror)
  if(OMBRELIX_FUZZ OR OMBRELIX_SANITIZE)
    set(errors)
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic ${errors} -Wno-unused-parameter
                         $<$<AND:$<BOOL:${CMAKE_UNITY_BUILD}>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>)
endfunction()

# Test code is compiled with -Og: about a third less compile time than -O2, while the code under test keeps the
# optimisation it ships with.
function(ombrelix_test_optimisation target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
endfunction()

# Sources that include ITK are compiled alone in unity builds: ITK brings its own copy of Eigen, which cannot share a
# translation unit with the system Eigen that our headers include.
function(ombrelix_unity_exclusions)
  foreach(source ${ARGN})
    file(STRINGS ${source} itk_includes REGEX "^#include [<\"]itk")
    if(itk_includes)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# ombrelix_folder_library(<name> <SHARED|OBJECT> [FILES <stems...>] [EXCLUDE <stems...>] LIBS <libs...>
#                         PRIVATE_LIBS <libs...>)
# A library built from every source file in the current folder. FILES takes only the files named (by name without
# extension: its .cpp and its .h), EXCLUDE leaves the named ones to another library of the folder. A folder that holds
# no source yet becomes an interface target, so that the targets naming it still configure.
function(ombrelix_folder_library name type)
  cmake_parse_arguments(ARG "" "" "FILES;EXCLUDE;LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(ARG_FILES)
    set(sources)
    set(headers)
    foreach(stem ${ARG_FILES})
      set(source ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cpp)
      if(NOT EXISTS ${source})
        message(FATAL_ERROR "${name}: ${stem}.cpp is not in ${CMAKE_CURRENT_SOURCE_DIR}")
      endif()
      list(APPEND sources ${source})
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.h)
        list(APPEND headers ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.h)
      endif()
    endforeach()
  endif()
  foreach(stem ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cpp)
    list(REMOVE_ITEM headers ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.h)
  endforeach()
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${name} ${type} ${sources} ${headers})
  ombrelix_unity_exclusions(${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  ombrelix_warnings(${name})
endfunction()

# A shared library of the platform layer.
function(ombrelix_sdk_library name)
  ombrelix_folder_library(${name} SHARED ${ARGN})
endfunction()

# One subsystem folder of the application: an object library that libQuorbel collects (app/CMakeLists.txt).
function(ombrelix_app_module name)
  ombrelix_folder_library(${name} OBJECT ${ARGN})
  if(TARGET ${name})
    get_target_property(type ${name} TYPE)
    if(type STREQUAL "OBJECT_LIBRARY")
      target_compile_definitions(${name} PRIVATE QUORBEL_BUILD)
    endif()
  endif()
endfunction()

# ombrelix_test_locks(<variable> <labels...>)
# CTest runs tests in parallel. The tests on the display share one X server: only one of them runs at a time, beside
# tests of other kinds. Servers started by tests listen on a port the system picks, so they need no lock. Sets
# <variable> to the resource locks the labels ask for.
function(ombrelix_test_locks variable)
  set(locks)
  if("gl" IN_LIST ARGN)
    list(APPEND locks display)
  endif()
  set(${variable} ${locks} PARENT_SCOPE)
endfunction()

# ombrelix_test(<name> LABELS <labels...> LIBS <libs...> [SOURCES <files...>] [LOCKS <locks...>] [ALONE <suites...>]
#               [ONE_PROCESS])
# A GoogleTest executable registered with CTest, from the given sources or else every .cpp in the current folder.
# CTest runs each test suite in a process of its own (cmake/GoogleTestSuites.cmake): starting a process loads Qt,
# ITK and our libraries, which takes longer than most cases. With ONE_PROCESS the executable is one CTest test, for
# suites that share a set-up too costly to repeat in every process. LOCKS names further resource locks (Orthanc is
# given ports that were free a moment ago: its tests run one at a time). ALONE names suites that run with no other test
# beside them: on the shared X server another program's window takes the keyboard as it opens, which a suite that
# follows where the keyboard goes cannot share.
function(ombrelix_test name)
  cmake_parse_arguments(ARG "ONE_PROCESS" "" "LABELS;LIBS;SOURCES;LOCKS;ALONE" ${ARGN})
  set(sources ${ARG_SOURCES})
  if(NOT ARG_SOURCES)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  ombrelix_unity_exclusions(${sources})
  target_link_libraries(${name} PRIVATE OmbrelixTestSupport ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  ombrelix_warnings(${name})
  ombrelix_test_optimisation(${name})
  ombrelix_test_locks(locks ${ARG_LABELS})
  list(APPEND locks ${ARG_LOCKS})
  # Idle OpenMP threads sleep, as in the application (its launcher sets the same).
  set(environment "OMBRELIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "OMP_WAIT_POLICY=PASSIVE")
  if(ARG_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${environment}")
    if(locks)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
    if(ARG_ALONE)
      set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
    endif()
    return()
  endif()
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(TEST_EXECUTABLE [==[$<TARGET_FILE:${name}>]==])
set(TEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(TEST_LIST_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.txt]==])
set(TEST_LABELS [==[${ARG_LABELS}]==])
set(TEST_ENVIRONMENT [==[${environment}]==])
set(TEST_RESOURCE_LOCK [==[${locks}]==])
set(TEST_ALONE [==[${ARG_ALONE}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/GoogleTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
