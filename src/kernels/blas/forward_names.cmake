# The OpenBLAS of scipy-openblas32 exports its routines as scipy_<name>. This
# writes an assembly file that defines every <name> as a jump to
# scipy_<name>: a jump hands on every register and stack argument untouched,
# so it serves any routine (BLAS, LAPACK with the lengths of its character
# arguments, CBLAS, LAPACKE, OpenBLAS's own functions) without knowing its
# arguments. The list is read from the library itself, so it follows the
# pinned version.
function(zelk_forward_openblas_names library output)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    message(FATAL_ERROR "OpenBLAS names: the forwarding jumps are written for x86-64 only, not ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  find_program(ZELK_NM NAMES nm REQUIRED)
  execute_process(COMMAND "${ZELK_NM}" -D --defined-only "${library}"
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "OpenBLAS names: nm could not read ${library}")
  endif()
  string(REGEX MATCHALL "[ \t][TW] scipy_[A-Za-z0-9_]+" entries "${symbols}")
  set(text "# Written by CMake from ${library}: every routine under its standard name.\n\t.text\n")
  set(count 0)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^[ \t][TW] scipy_" "" name "${entry}")
    string(APPEND text "\t.globl ${name}\n\t.type ${name}, @function\n\t.p2align 4\n${name}:\n"
                       "\tjmp *scipy_${name}@GOTPCREL(%rip)\n\t.size ${name}, .-${name}\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count LESS 1000)
    message(FATAL_ERROR "OpenBLAS names: only ${count} routines with the prefix scipy_ in ${library}")
  endif()
  string(APPEND text "\t.section .note.GNU-stack,\"\",@progbits\n")
  # Written beside and copied only when it changed, so a new configuration
  # relinks nothing that is current.
  file(WRITE "${output}.new" "${text}")
  configure_file("${output}.new" "${output}" COPYONLY)
  message(STATUS "OpenBLAS: ${count} routines under their standard names")
endfunction()
