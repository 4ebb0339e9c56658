# vantora_layer(NAME DIR DEPS...) builds every .cpp under DIR into the library vantora_NAME (but
# for framework/process/ and framework/server.cpp, the serving side: src/CMakeLists.txt).
#
# Without VANTORA_SHARED_TEST_LIBS (Release, the plug-in users get) vantora_NAME is a static
# library, and vantora_NAME_static another name of it. With it (sanitizer builds, whose test
# programs otherwise each held a statically linked, instrumented copy of every layer: 200-370 MB
# a program) vantora_NAME is a shared library, linked with the shared gRPC, protobuf and RE2 and
# checked for a complete link (every symbol from its own dependencies), and vantora_NAME_static a
# static library of the same objects, linked like the plug-in users get (the static gRPC of
# cmake/static-grpc.cmake): what the serving programs link (vantora_serving_program), so that
# their process tuning, which needs gRPC linked in, stays as shipped. Each layer's code sits in
# one shared object, and a test program links either the shared layers or the static ones, never
# both (two copies of a global: AddressSanitizer reports an ODR violation).
function(vantora_layer name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX ".*/main_[^/]*\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX ".*/framework/process/.*")
  list(FILTER srcs EXCLUDE REGEX ".*/framework/server\\.cpp$")
  vantora_library(vantora_${name} ${srcs})
  target_compile_options(vantora_${name} PRIVATE ${VANTORA_WARNINGS})
  target_include_directories(vantora_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  vantora_link(vantora_${name} ${ARGN})
endfunction()

# vantora_library(TARGET SOURCES...): a library of the project, static or shared as above, with
# its static twin TARGET_static (made by vantora_static_twins once every dependency is known).
function(vantora_library target)
  if(NOT VANTORA_SHARED_TEST_LIBS)
    add_library(${target} STATIC ${ARGN})
    add_library(${target}_static ALIAS ${target})
  else()
    add_library(${target} SHARED ${ARGN})
    target_link_options(${target} PRIVATE LINKER:--no-undefined)
    set_property(GLOBAL APPEND PROPERTY VANTORA_TWINNED ${target})
  endif()
endfunction()

# The shared libraries' third-party dependencies, and the ones their static twins take instead.
set(VANTORA_SHARED_DEPS PkgConfig::GRPCPP_SHARED PkgConfig::RE2_SHARED
    PkgConfig::PROTOBUF_LITE_SHARED)
set(VANTORA_STATIC_DEPS PkgConfig::GRPCPP PkgConfig::RE2 protobuf::libprotobuf-lite)

# vantora_link(TARGET DEPS...): TARGET, a library of vantora_library, links DEPS publicly; a
# shared one takes the shared form of a third-party library linked statically otherwise.
function(vantora_link target)
  set(deps)
  foreach(dep IN LISTS ARGN)
    list(FIND VANTORA_STATIC_DEPS "${dep}" i)
    if(VANTORA_SHARED_TEST_LIBS AND i GREATER -1)
      list(GET VANTORA_SHARED_DEPS ${i} dep)
    endif()
    list(APPEND deps ${dep})
  endforeach()
  target_link_libraries(${target} PUBLIC ${deps})
endfunction()

# vantora_static_twins(): with VANTORA_SHARED_TEST_LIBS, TARGET_static for every shared library
# of vantora_library: its objects, usage requirements and dependencies, each dependency in its
# static form.
function(vantora_static_twins)
  if(NOT VANTORA_SHARED_TEST_LIBS)
    return()
  endif()
  get_property(twinned GLOBAL PROPERTY VANTORA_TWINNED)
  foreach(target IN LISTS twinned)
    add_library(${target}_static STATIC $<TARGET_OBJECTS:${target}>)
    foreach(p INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
              INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS)
      get_target_property(v ${target} ${p})
      if(v)
        set_property(TARGET ${target}_static PROPERTY ${p} "${v}")
      endif()
    endforeach()
    get_target_property(deps ${target} INTERFACE_LINK_LIBRARIES)
    set(static_deps)
    foreach(dep IN LISTS deps)
      list(FIND VANTORA_SHARED_DEPS "${dep}" i)
      if(i GREATER -1)
        list(GET VANTORA_STATIC_DEPS ${i} dep)
      elseif(dep IN_LIST twinned)
        set(dep ${dep}_static)
      endif()
      list(APPEND static_deps ${dep})
    endforeach()
    set_property(TARGET ${target}_static PROPERTY INTERFACE_LINK_LIBRARIES "${static_deps}")
  endforeach()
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

# vantora_serving_program(TARGET): a program that serves the plug-in protocol gets the serving
# side (framework/server.cpp) and the process tuning it applies (src/CMakeLists.txt,
# framework/process/), gRPC's server-only configuration included, on the static layers.
function(vantora_serving_program target)
  target_link_libraries(${target} PRIVATE vantora_serving vantora_process)
  if(TARGET vantora_grpc_core_config)
    target_link_libraries(${target} PRIVATE vantora_grpc_core_config)
  endif()
endfunction()
