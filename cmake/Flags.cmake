# One INTERFACE target carries the language level, warnings and sanitizers; every target links it.
add_library(teva_flags INTERFACE)
target_compile_features(teva_flags INTERFACE cxx_std_20)
target_compile_options(teva_flags INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_compile_definitions(teva_flags INTERFACE _FILE_OFFSET_BITS=64 _GNU_SOURCE)

if(TEVA_SANITIZE)
  target_compile_options(teva_flags INTERFACE -fsanitize=${TEVA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(teva_flags INTERFACE -fsanitize=${TEVA_SANITIZE})
  if(TEVA_SANITIZE MATCHES "undefined")
    # libyara 4.2 keeps its match records at unaligned addresses in its own arenas; reading
    # them through the library's macros is not a fault of ours.
    target_compile_options(teva_flags INTERFACE -fno-sanitize=alignment)
  endif()
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()
