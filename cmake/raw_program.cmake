# orvel_raw_program(NAME LINKER_SCRIPT <ld> SOURCES <src...> [LIBS <lib...>]
#                   [COMPILE_FLAGS <flag...>] [CXX_FLAGS <flag...>])
# Target build only: a bare-metal test program (probe kernel, launchers, check programs) linked
# with its own script into NAME.elf and copied to the flat binary NAME.bin in this folder, the
# form QEMU boots with -kernel or stages with -device loader. The custom target NAME_bin
# builds the binary.
function(orvel_raw_program name)
  cmake_parse_arguments(A "" "LINKER_SCRIPT" "SOURCES;LIBS;COMPILE_FLAGS;CXX_FLAGS" ${ARGN})
  set(elf ${name}_elf)
  add_executable(${elf} ${A_SOURCES})
  set_target_properties(${elf} PROPERTIES OUTPUT_NAME ${name}.elf SUFFIX ""
    LINK_DEPENDS ${A_LINKER_SCRIPT})
  target_include_directories(${elf} PRIVATE ${ORVEL_ROOT} ${ORVEL_TARGET_LIBFDT_INCLUDE})
  target_compile_options(${elf} PRIVATE ${ORVEL_TARGET_COMMON_FLAGS} -O2 ${A_COMPILE_FLAGS}
    -idirafter /usr/include
    $<$<COMPILE_LANGUAGE:CXX>:${ORVEL_TARGET_CXX_FLAGS} ${A_CXX_FLAGS}>)
  target_link_options(${elf} PRIVATE -nostdlib -nostartfiles -march=armv5te -marm
    -T ${A_LINKER_SCRIPT} -Wl,--no-undefined -Wl,-z,noexecstack -Wl,--no-warn-rwx-segments)
  target_link_libraries(${elf} PRIVATE ${A_LIBS} gcc)
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${elf}> ${bin}
    DEPENDS ${elf} VERBATIM)
  add_custom_target(${name}_bin ALL DEPENDS ${bin})
endfunction()
