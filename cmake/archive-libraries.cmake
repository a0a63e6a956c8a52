# The decoders behind compressed inputs and web archives: zstd, brotli's
# decoder and an inflater, ISA-L where it is found (fast), else zlib (the
# Windows build, from the libraries scripts/windows/ builds). Each is an
# imported target of the name it has here.
function(pelmora_find_library target header)
  string(MAKE_C_IDENTIFIER ${target} id)
  find_path(${id}_INCLUDE ${header})
  find_library(${id}_LIBRARY NAMES ${ARGN})
  if(${id}_INCLUDE AND ${id}_LIBRARY)
    add_library(${target} UNKNOWN IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${id}_LIBRARY}
                          INTERFACE_INCLUDE_DIRECTORIES ${${id}_INCLUDE})
  endif()
endfunction()

pelmora_find_library(pelmora::zstd zstd.h zstd)
pelmora_find_library(pelmora::brotlidec brotli/decode.h brotlidec)
pelmora_find_library(pelmora::brotlicommon brotli/decode.h brotlicommon)
# The tests make their fixtures with the encoder.
pelmora_find_library(pelmora::brotlienc brotli/encode.h brotlienc)
pelmora_find_library(pelmora::isal isa-l/igzip_lib.h isal)
pelmora_find_library(pelmora::zlib zlib.h z zlib)
foreach(lib zstd brotlidec brotlicommon)
  if(NOT TARGET pelmora::${lib})
    message(FATAL_ERROR "pelmora: ${lib} not found (scripts/deps.sh installs it)")
  endif()
endforeach()
set(PELMORA_INFLATE "" CACHE STRING "The inflater: isal or zlib (empty: isal where found)")
if(NOT PELMORA_INFLATE)
  if(TARGET pelmora::isal)
    set(PELMORA_INFLATE isal)
  else()
    set(PELMORA_INFLATE zlib)
  endif()
endif()
if(NOT TARGET pelmora::${PELMORA_INFLATE})
  message(FATAL_ERROR "pelmora: ${PELMORA_INFLATE} not found (scripts/deps.sh installs it)")
endif()
message(STATUS "pelmora: inflater ${PELMORA_INFLATE}")
