# orvel_image(NAME KERNEL <file> BSS <bytes> [DEPENDS <targets or files>...])
# Target build only: links <build>/target/images/NAME.img (with NAME.elf and NAME.map beside
# it) from a kernel file with the host build's mkimage program (ORVEL_MKIMAGE_PROGRAM, which
# tools/mkimage runs), against every target archive defined so far.
# Call it after the subsystems have been added (for example from a folder under tests/).
function(orvel_image name)
  if(NOT ORVEL_MODE STREQUAL "target")
    return()
  endif()
  cmake_parse_arguments(A "" "KERNEL;BSS" "DEPENDS" ${ARGN})
  if(NOT A_KERNEL OR "${A_BSS}" STREQUAL "")
    message(FATAL_ERROR "orvel_image(${name}): KERNEL and BSS are required")
  endif()
  get_property(archives GLOBAL PROPERTY ORVEL_TARGET_ARCHIVES)
  set(lib_args)
  foreach(a ${archives})
    list(APPEND lib_args --lib $<TARGET_FILE:${a}>)
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/images)
  set(out ${dir}/${name}.img)
  add_custom_command(OUTPUT ${out} ${dir}/${name}.elf ${dir}/${name}.map
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E env ORVEL_LIBFDT=${ORVEL_TARGET_LIBFDT}
            ${ORVEL_MKIMAGE_PROGRAM} --bss ${A_BSS} ${lib_args}
            --elf ${dir}/${name}.elf --map ${dir}/${name}.map ${A_KERNEL} ${out}
    DEPENDS ${A_KERNEL} ${A_DEPENDS} ${archives}
            ${ORVEL_MKIMAGE_PROGRAM} ${ORVEL_ROOT}/tools/link_image
            ${ORVEL_ROOT}/tools/check_image_relocs
            ${ORVEL_ROOT}/decompressor/image.ld ${ORVEL_TARGET_LIBFDT}
    COMMENT "Linking boot image ${name}.img"
    VERBATIM)
  add_custom_target(image_${name} ALL DEPENDS ${out})
endfunction()
