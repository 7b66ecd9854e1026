# Shared build rules. A subsystem folder holds its sources (subfolders included); the file name says where
# a source goes, so adding a file never needs an edit of a CMakeLists:
#   *.S                   target only (ARM assembly)
#   *_target.cc           target only (hardware access)
#   *_host.cc             host only (shims the host build needs)
#   *_test.cc             host GoogleTest cases (one test program per folder)
#   *_fuzz.cc             libFuzzer target (fuzz build), one program per file
#   *_bench.cc            host benchmark program, one per file, built without sanitizers
#   any other *.cc        both builds
# Each subsystem becomes liborvel_<name>.a in the target build and orvel_<name> (sanitized)
# plus orvel_<name>_fast (optimised, no sanitizers) in the host build.

set(ORVEL_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(ORVEL_ROOT ${ORVEL_ROOT} ABSOLUTE)

# Debian's armel libraries, unpacked by scripts/setup: the image links their libfdt.a, and
# the tests take real ARM machine code (the C library and its modules) from them.
set(ORVEL_ARMEL_ROOT /opt/orvel-armel CACHE PATH "where scripts/setup unpacks the armel packages")
set(ORVEL_ARMEL_LIBDIR ${ORVEL_ARMEL_ROOT}/usr/lib/arm-linux-gnueabi)
set(ORVEL_TARGET_LIBFDT ${ORVEL_ARMEL_LIBDIR}/libfdt.a)
# libfdt's headers come from /usr/include, searched after the compiler's own freestanding headers
# (so <stdint.h> is not glibc's), with libfdt_env.h replaced by the image's own.
set(ORVEL_TARGET_LIBFDT_INCLUDE ${ORVEL_ROOT}/platform/fdt_env)

# Flags every target object is built with (position independent, freestanding).
set(ORVEL_TARGET_COMMON_FLAGS
  -marm -march=armv5te -mfloat-abi=soft -fpic -fvisibility=hidden
  -ffreestanding -nostdlib -fno-short-enums -ffunction-sections -fdata-sections
  -fno-stack-protector -fstack-usage -Wall -Wextra)
set(ORVEL_TARGET_CXX_FLAGS
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit)

set(ORVEL_SANITIZE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

# Host libfdt: Debian's libfdt-dev cannot be installed for two architectures at once, so the
# host links the shared library of libfdt1 with the (architecture-independent) headers.
if(NOT ORVEL_MODE STREQUAL "target")
  find_library(ORVEL_HOST_LIBFDT NAMES libfdt.so.1 fdt REQUIRED
    PATHS /usr/lib/x86_64-linux-gnu NO_DEFAULT_PATH)
  add_library(fdt SHARED IMPORTED GLOBAL)
  set_target_properties(fdt PROPERTIES IMPORTED_LOCATION ${ORVEL_HOST_LIBFDT}
    INTERFACE_INCLUDE_DIRECTORIES /usr/include)
endif()

if(ORVEL_MODE STREQUAL "host")
  find_package(GTest REQUIRED)
  include(GoogleTest)
  enable_testing()
endif()

# orvel_subsystem(NAME [TARGET_FLAGS f...] [HOST_LIBS l...] [TEST_LIBS l...])
function(orvel_subsystem name)
  cmake_parse_arguments(A "" "" "TARGET_FLAGS;HOST_LIBS;TEST_LIBS" ${ARGN})
  file(GLOB_RECURSE cc CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB_RECURSE asm CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  foreach(v common host_only target_only tests fuzz bench)
    set(${v})
  endforeach()
  foreach(f ${cc})
    get_filename_component(n ${f} NAME_WE)
    if(n MATCHES "_test$")
      list(APPEND tests ${f})
    elseif(n MATCHES "_fuzz$")
      list(APPEND fuzz ${f})
    elseif(n MATCHES "_bench$")
      list(APPEND bench ${f})
    elseif(n MATCHES "_host$")
      list(APPEND host_only ${f})
    elseif(n MATCHES "_target$")
      list(APPEND target_only ${f})
    else()
      list(APPEND common ${f})
    endif()
  endforeach()

  if(ORVEL_MODE STREQUAL "target")
    set(srcs ${common} ${target_only} ${asm})
    if(NOT srcs)
      return()
    endif()
    add_library(orvel_${name} STATIC ${srcs})
    target_include_directories(orvel_${name} PRIVATE ${ORVEL_ROOT} ${ORVEL_TARGET_LIBFDT_INCLUDE})
    target_compile_options(orvel_${name} PRIVATE ${ORVEL_TARGET_COMMON_FLAGS} ${A_TARGET_FLAGS}
      -idirafter /usr/include
      $<$<COMPILE_LANGUAGE:CXX>:${ORVEL_TARGET_CXX_FLAGS}>)
    set_target_properties(orvel_${name} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
    set_property(GLOBAL APPEND PROPERTY ORVEL_TARGET_ARCHIVES orvel_${name})
    return()
  endif()

  set(hsrcs ${common} ${host_only})
  if(ORVEL_MODE STREQUAL "fuzz")
    if(NOT fuzz)
      return()
    endif()
    if(hsrcs)
      add_library(orvel_${name}_fz STATIC ${hsrcs})
      target_include_directories(orvel_${name}_fz PUBLIC ${ORVEL_ROOT})
      target_compile_options(orvel_${name}_fz PRIVATE -fsanitize=fuzzer-no-link,address,undefined -g -O1)
      target_link_libraries(orvel_${name}_fz PUBLIC ${A_HOST_LIBS})
    endif()
    foreach(f ${fuzz})
      get_filename_component(n ${f} NAME_WE)
      add_executable(${n} ${f})
      target_include_directories(${n} PRIVATE ${ORVEL_ROOT})
      target_compile_options(${n} PRIVATE -fsanitize=fuzzer,address,undefined -g -O1)
      target_link_options(${n} PRIVATE -fsanitize=fuzzer,address,undefined)
      if(hsrcs)
        target_link_libraries(${n} PRIVATE orvel_${name}_fz)
      endif()
      target_link_libraries(${n} PRIVATE ${A_HOST_LIBS} ${A_TEST_LIBS})
      set_target_properties(${n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORVEL_FUZZ_OUT}/fuzz)
    endforeach()
    return()
  endif()

  # Host build.
  if(hsrcs)
    add_library(orvel_${name} STATIC ${hsrcs})
    target_include_directories(orvel_${name} PUBLIC ${ORVEL_ROOT})
    target_compile_options(orvel_${name} PRIVATE ${ORVEL_SANITIZE} -g -O1 -Wall -Wextra)
    target_link_options(orvel_${name} INTERFACE ${ORVEL_SANITIZE})
    target_link_libraries(orvel_${name} PUBLIC ${A_HOST_LIBS})

    add_library(orvel_${name}_fast STATIC ${hsrcs})
    target_include_directories(orvel_${name}_fast PUBLIC ${ORVEL_ROOT})
    target_compile_options(orvel_${name}_fast PRIVATE -O2 -g -Wall -Wextra)
    target_link_libraries(orvel_${name}_fast PUBLIC ${A_HOST_LIBS})
  endif()

  if(tests)
    add_executable(${name}_tests ${tests})
    target_include_directories(${name}_tests PRIVATE ${ORVEL_ROOT})
    target_compile_options(${name}_tests PRIVATE ${ORVEL_SANITIZE} -g -O1)
    target_link_options(${name}_tests PRIVATE ${ORVEL_SANITIZE})
    if(hsrcs)
      target_link_libraries(${name}_tests PRIVATE orvel_${name})
    endif()
    target_link_libraries(${name}_tests PRIVATE ${A_TEST_LIBS} ${A_HOST_LIBS} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE
      ORVEL_SOURCE_DIR="${ORVEL_ROOT}" ORVEL_BUILD_DIR="${CMAKE_BINARY_DIR}"
      ORVEL_TARGET_BUILD_DIR="${CMAKE_BINARY_DIR}/target"
      ORVEL_ARM_CODE_DIR="${ORVEL_ARMEL_LIBDIR}")
    set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
      PROPERTIES LABELS "unit;${name}")
  endif()

  foreach(f ${bench})
    get_filename_component(n ${f} NAME_WE)
    add_executable(${n} ${f})
    target_include_directories(${n} PRIVATE ${ORVEL_ROOT})
    target_compile_options(${n} PRIVATE -O2 -g)
    if(hsrcs)
      target_link_libraries(${n} PRIVATE orvel_${name}_fast)
    endif()
    target_link_libraries(${n} PRIVATE ${A_TEST_LIBS})
    target_compile_definitions(${n} PRIVATE ORVEL_ARM_CODE_DIR="${ORVEL_ARMEL_LIBDIR}")
    set_target_properties(${n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
endfunction()

# orvel_fuzz_test(NAME SECONDS): a short libFuzzer run of build/fuzz/NAME as a CTest test,
# seeded from the corpus folder beside the fuzz source (<folder>/fuzz_corpus/NAME).
function(orvel_fuzz_test name seconds)
  if(NOT ORVEL_MODE STREQUAL "host")
    return()
  endif()
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/${name})
  add_test(NAME fuzz.${name}
    COMMAND ${ORVEL_ROOT}/scripts/run-fuzz ${CMAKE_BINARY_DIR}/fuzz/${name} ${corpus} ${seconds})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/raw_program.cmake)
