# The host build drives the target and fuzz builds as nested builds of the same tree, so
# one `cmake --build build` makes everything and host tests can read target artefacts
# (ORVEL_TARGET_BUILD_DIR).
include(ExternalProject)
ExternalProject_Add(orvel_target_build
  SOURCE_DIR ${ORVEL_ROOT}
  BINARY_DIR ${CMAKE_BINARY_DIR}/target
  CMAKE_ARGS -DORVEL_MODE=target -DCMAKE_BUILD_TYPE=MinSizeRel
             -DORVEL_MKIMAGE_PROGRAM=${CMAKE_BINARY_DIR}/bin/mkimage
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  DEPENDS mkimage
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

find_program(ORVEL_CLANGXX clang++)
if(ORVEL_CLANGXX)
  ExternalProject_Add(orvel_fuzz_build
    SOURCE_DIR ${ORVEL_ROOT}
    BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz-build
    CMAKE_ARGS -DORVEL_MODE=fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
               -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_FUZZ_OUT=${CMAKE_BINARY_DIR}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)
endif()
