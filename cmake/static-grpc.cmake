# With VANTORA_STATIC_GRPC, gRPC, gRPC++, upb, gpr, address_sorting, c-ares, abseil and RE2 come
# from their static archives, and so does protobuf.
# A host starts the plug-in many times per run; each start otherwise maps, relocates and
# initialises ~45 shared libraries. OpenSSL, zlib and libc stay shared so that their security
# updates apply without a rebuild.
#
# Points protobuf::libprotobuf at its archive and rewrites PkgConfig::GRPCPP to the archives in the order pkg-config --static lists them (each
# kept at its last occurrence, which keeps the order valid for a single-pass link).
if(NOT VANTORA_STATIC_GRPC)
  return()
endif()

set(_vantora_names ${GRPCPP_STATIC_LIBRARIES})
list(REVERSE _vantora_names)
list(REMOVE_DUPLICATES _vantora_names)
list(REVERSE _vantora_names)
set(_vantora_link)
foreach(n IN LISTS _vantora_names)
  if(n MATCHES "^(grpc\\+\\+|grpc|gpr|upb|address_sorting|cares|re2|absl_.+)$")
    string(MAKE_C_IDENTIFIER "VANTORA_ARCHIVE_${n}" var)
    find_library(${var} NAMES ${CMAKE_STATIC_LIBRARY_PREFIX}${n}${CMAKE_STATIC_LIBRARY_SUFFIX}
                 HINTS ${GRPCPP_STATIC_LIBRARY_DIRS} REQUIRED)
    list(APPEND _vantora_link ${${var}})
  elseif(n MATCHES "^(ssl|crypto|z)$")
    # Shared libraries that CMake lists only once, possibly before the archives that need them;
    # as a linker flag they also come after them.
    list(APPEND _vantora_shared -l${n})
  else()
    list(APPEND _vantora_link ${n})  # system libraries: dl, rt, atomic
  endif()
endforeach()
string(REPLACE ";" "," _vantora_shared "${_vantora_shared}")
list(APPEND _vantora_link OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB "-Wl,${_vantora_shared}"
     Threads::Threads)
set_target_properties(PkgConfig::GRPCPP PROPERTIES INTERFACE_LINK_LIBRARIES "${_vantora_link}")
# Our own validators use RE2 too: the same archive (one copy of it in the program).
find_library(VANTORA_ARCHIVE_re2 NAMES ${CMAKE_STATIC_LIBRARY_PREFIX}re2${CMAKE_STATIC_LIBRARY_SUFFIX}
             HINTS ${RE2_LIBRARY_DIRS} REQUIRED)
set_target_properties(PkgConfig::RE2 PROPERTIES INTERFACE_LINK_LIBRARIES
                      "${VANTORA_ARCHIVE_re2};Threads::Threads")

# Our messages use protobuf's lite runtime (proto/); the full one stays available the same way.
get_filename_component(_vantora_dir "${Protobuf_LIBRARY}" DIRECTORY)
foreach(_vantora_lib protobuf protobuf-lite)
  string(MAKE_C_IDENTIFIER "VANTORA_ARCHIVE_${_vantora_lib}" var)
  find_library(${var}
               NAMES ${CMAKE_STATIC_LIBRARY_PREFIX}${_vantora_lib}${CMAKE_STATIC_LIBRARY_SUFFIX}
               HINTS ${_vantora_dir} REQUIRED)
  set_target_properties(protobuf::lib${_vantora_lib} PROPERTIES
    IMPORTED_LOCATION "${${var}}"
    IMPORTED_LOCATION_RELEASE "${${var}}"
    IMPORTED_LOCATION_DEBUG "${${var}}")
endforeach()
set_property(TARGET protobuf::libprotobuf APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
message(STATUS "gRPC, protobuf and abseil: linked statically")
