# vantora_layer(NAME DIR DEPS...) builds every .cpp under DIR into the static library vantora_NAME
# (but for framework/process/, a library of its own: src/CMakeLists.txt).
function(vantora_layer name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX ".*/main_[^/]*\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX ".*/framework/process/.*")
  add_library(vantora_${name} STATIC ${srcs})
  target_compile_options(vantora_${name} PRIVATE ${VANTORA_WARNINGS})
  target_include_directories(vantora_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vantora_${name} PUBLIC ${ARGN})
endfunction()

# vantora_tests(DIR [LABEL label] LIBS...) makes one test program per DIR/*_test.cpp, registered
# with CTest (with the label, if one is given).
function(vantora_tests dir)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL" "")
  set(props TIMEOUT 300)
  if(arg_LABEL)
    list(APPEND props LABELS ${arg_LABEL})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    get_filename_component(d ${dir} NAME)
    set(target ${d}_${n})
    add_executable(${target} ${t})
    target_compile_options(${target} PRIVATE ${VANTORA_WARNINGS})
    target_link_libraries(${target} PRIVATE ${arg_UNPARSED_ARGUMENTS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_definitions(${target} PRIVATE
      VANTORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VANTORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endforeach()
endfunction()

# vantora_serving_program(TARGET): a program that serves the plug-in protocol gets the process
# tuning (src/CMakeLists.txt, framework/process/), gRPC's server-only configuration included.
function(vantora_serving_program target)
  target_link_libraries(${target} PRIVATE vantora_process)
  if(TARGET vantora_grpc_core_config)
    target_link_libraries(${target} PRIVATE vantora_grpc_core_config)
  endif()
endfunction()
