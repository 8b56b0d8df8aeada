# Test of cmake/CheckEfiImage.cmake: links a small boot-service driver in WORK
# once as the image is linked and once per fault the check must refuse (the
# linker option that makes it), and expects the check to pass the first and
# to fail each other with its own reason.
#   cmake -DCLANG=... -DLLD_LINK=... -DREADOBJ=... -DOBJDUMP=... -DWORK=... -P TestCheckEfiImage.cmake
cmake_policy(SET CMP0007 NEW)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/driver.c "
int counter = 1;
const int table[4] = {1, 2, 3, 4};
int *where = &counter;
__attribute__((ms_abi)) unsigned long long Entry(void *image, void *table_) {
  (void)image; (void)table_;
  return (unsigned long long)(*where + table[counter & 3]);
}
")
execute_process(COMMAND ${CLANG} --target=x86_64-unknown-windows -ffreestanding -fno-stack-protector -Oz -c
                        ${WORK}/driver.c -o ${WORK}/driver.obj RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "compiling the test driver failed: ${err}")
endif()

set(common /machine:x64 /nodefaultlib /subsystem:efi_boot_service_driver /entry:Entry /debug:none)
# name | extra linker options | the reason the check must give ("" = passes)
set(cases
  "sound||"
  "no_nx_compat|/NXCOMPAT:NO|NX_COMPAT is clear"
  "fixed|/FIXED|no base relocations"
  "no_dynamic_base|/DYNAMICBASE:NO|no base relocations"
  "small_alignment|/ALIGN:512|section alignment 512 is below a page"
  "writable_code|/SECTION:.text,RWE|section .text is both writable and executable")
set(failures "")
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 extra)
  list(GET fields 2 reason)
  set(image ${WORK}/${name}.efi)
  execute_process(COMMAND ${LLD_LINK} ${common} ${extra} ${WORK}/driver.obj /out:${image}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(APPEND failures "${name}: linking failed: ${out}${err}")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DIMAGE=${image} -DSUBSYSTEM=efi_boot_service_driver -DREADOBJ=${READOBJ}
                          -DOBJDUMP=${OBJDUMP} -DOBJECTS=${WORK}/driver.obj -P ${CMAKE_CURRENT_LIST_DIR}/CheckEfiImage.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " said "${out}${err}")
  string(REGEX REPLACE " +" " " said "${said}")
  message(STATUS "${name}: exit ${rc}: ${said}")
  if(reason STREQUAL "")
    if(NOT rc EQUAL 0)
      list(APPEND failures "${name}: the check refused a sound image: ${said}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND failures "${name}: the check passed an image with: ${reason}")
  elseif(NOT said MATCHES "${reason}")
    list(APPEND failures "${name}: the check failed without saying '${reason}': ${said}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n  " msg)
  message(FATAL_ERROR "CheckEfiImage:\n  ${msg}")
endif()
