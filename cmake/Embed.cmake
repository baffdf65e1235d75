# vela_embed(TARGET SYMBOL FILE): links the bytes of FILE into TARGET as the read-only symbols
# SYMBOL (the first byte) and SYMBOL_size (a 32-bit count). The bytes are never copied at run time.
function(vela_embed target symbol file)
    set(asm ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S)
    file(WRITE ${asm}
        "    .section .rodata\n"
        "    .global ${symbol}\n"
        "    .global ${symbol}_size\n"
        "    .balign 16\n"
        "${symbol}:\n"
        "    .incbin \"${file}\"\n"
        "${symbol}_end:\n"
        "    .balign 4\n"
        "${symbol}_size:\n"
        "    .long ${symbol}_end - ${symbol}\n"
        "    .section .note.GNU-stack,\"\",@progbits\n")
    set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${file})
    target_sources(${target} PRIVATE ${asm})
endfunction()
