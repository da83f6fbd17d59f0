# embed_file(<target> <symbol> <file>): links the bytes of <file> into <target> as
#   extern "C" const unsigned char <symbol>[]; extern "C" const unsigned char <symbol>_end[];
# The assembler includes the file directly, so large assets cost nothing at configure time.
function(embed_file target symbol file)
  get_filename_component(_abs "${file}" ABSOLUTE)
  set(_asm "${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S")
  file(WRITE "${_asm}.in"
    ".section .rodata\n"
    ".global ${symbol}\n.global ${symbol}_end\n"
    ".balign 16\n${symbol}:\n.incbin \"${_abs}\"\n${symbol}_end:\n.byte 0\n"
    ".section .note.GNU-stack,\"\",%progbits\n")
  configure_file("${_asm}.in" "${_asm}" COPYONLY)
  set_source_files_properties("${_asm}" PROPERTIES OBJECT_DEPENDS "${_abs}")
  target_sources(${target} PRIVATE "${_asm}")
endfunction()
