# The OpenBLAS of scipy-openblas32 exports its routines as scipy_<name>, and
# a few under their own names alone (droundup_lwork_, dlaqz0_,
# __la_xisnan_MOD_disnan, openblas_cancel, ...: 66 in 0.3.34). This writes an
# assembly file that defines every <name> as a jump through an entry of a
# table that the library's loader (openblas_loader.cpp) fills with the
# address of scipy_<name>, or of <name> for those of the second kind, when
# it has loaded OpenBLAS: a jump hands
# on every register and stack argument untouched, so it serves any routine
# (BLAS, LAPACK with the lengths of its character arguments, CBLAS, LAPACKE,
# OpenBLAS's own functions) without knowing its arguments. Beside the jumps:
# the table (`zelk_openblas_entries`, one address per routine), the names
# the loader looks up in routine order (`zelk_openblas_names`, each ended by
# a NUL) and their number (`zelk_openblas_count`), all three hidden in the
# library. The list is read from the library itself, so it follows the
# pinned version.
#
# The routines the engine calls itself (`engine_names`) get a second name,
# zelk_<name>, on the same jump: a BLAS that another library loaded into
# the process's global scope before the module (RTLD_GLOBAL) defines the
# standard names too and would take the engine's calls, never these.
function(zelk_forward_openblas_names library output engine_names)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    message(FATAL_ERROR "OpenBLAS names: the forwarding jumps are written for x86-64 only, not ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  find_program(ZELK_NM NAMES nm REQUIRED)
  execute_process(COMMAND "${ZELK_NM}" -D --defined-only "${library}"
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "OpenBLAS names: nm could not read ${library}")
  endif()
  string(REGEX MATCHALL "[ \t][TW] [A-Za-z_][A-Za-z0-9_]*" entries "${symbols}")
  set(text "# Written by CMake from ${library}: every routine under its standard name.\n\t.text\n")
  set(names "")
  set(count 0)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^[ \t][TW] " "" symbol "${entry}")
    string(REGEX REPLACE "^scipy_" "" name "${symbol}")
    math(EXPR offset "${count} * 8")
    set(labels ${name})
    if(name IN_LIST engine_names)
      list(APPEND labels zelk_${name})
      list(REMOVE_ITEM engine_names ${name})
    endif()
    string(APPEND text "\t.p2align 4\n")
    foreach(label IN LISTS labels)
      string(APPEND text "\t.globl ${label}\n\t.type ${label}, @function\n${label}:\n")
    endforeach()
    string(APPEND text "\tjmp *zelk_openblas_entries+${offset}(%rip)\n")
    foreach(label IN LISTS labels)
      string(APPEND text "\t.size ${label}, .-${label}\n")
    endforeach()
    string(APPEND names "\t.asciz \"${symbol}\"\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count LESS 1000)
    message(FATAL_ERROR "OpenBLAS names: only ${count} routines with the prefix scipy_ in ${library}")
  endif()
  if(engine_names)
    message(FATAL_ERROR "OpenBLAS names: ${library} lacks routines the engine calls: ${engine_names}")
  endif()
  math(EXPR table_bytes "${count} * 8")
  string(APPEND text
    "\t.section .rodata\n\t.globl zelk_openblas_names\n\t.hidden zelk_openblas_names\n"
    "\t.type zelk_openblas_names, @object\nzelk_openblas_names:\n${names}"
    "\t.size zelk_openblas_names, .-zelk_openblas_names\n"
    "\t.globl zelk_openblas_count\n\t.hidden zelk_openblas_count\n\t.type zelk_openblas_count, @object\n"
    "\t.p2align 3\nzelk_openblas_count:\n\t.quad ${count}\n\t.size zelk_openblas_count, 8\n"
    "\t.bss\n\t.globl zelk_openblas_entries\n\t.hidden zelk_openblas_entries\n"
    "\t.type zelk_openblas_entries, @object\n\t.p2align 3\nzelk_openblas_entries:\n"
    "\t.zero ${table_bytes}\n\t.size zelk_openblas_entries, ${table_bytes}\n")
  string(APPEND text "\t.section .note.GNU-stack,\"\",@progbits\n")
  # Written beside and copied only when it changed, so a new configuration
  # relinks nothing that is current.
  file(WRITE "${output}.new" "${text}")
  configure_file("${output}.new" "${output}" COPYONLY)
  message(STATUS "OpenBLAS: ${count} routines under their standard names")
endfunction()
