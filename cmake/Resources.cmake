# vela_link_resources(TARGET TYPE ID SYMBOL [TYPE ID SYMBOL ...]): gives the program TARGET its
# resource table, as a resource script gives a Windows program its resources: each entry is the
# bytes a vela_embed SYMBOL holds, under the resource TYPE and number ID that FindResourceA
# looks up. Call it for an executable once.
function(vela_link_resources target)
    set(entries "")
    set(declarations "")
    set(arguments ${ARGN})
    list(LENGTH arguments count)
    math(EXPR last "${count} - 1")
    foreach(index RANGE 0 ${last} 3)
        math(EXPR idIndex "${index} + 1")
        math(EXPR symbolIndex "${index} + 2")
        list(GET arguments ${index} type)
        list(GET arguments ${idIndex} id)
        list(GET arguments ${symbolIndex} symbol)
        string(APPEND declarations "extern \"C\" const std::uint8_t ${symbol}[];\n"
                                   "extern \"C\" const std::uint32_t ${symbol}_size;\n")
        string(APPEND entries "    {\"${type}\", ${id}, ${symbol}, &${symbol}_size},\n")
    endforeach()
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
    file(WRITE ${source}
        "#include \"platform/LinkedResource.h\"\n\n${declarations}\n"
        "extern \"C\" const SLinkedResource vela_linked_resources[] = {\n${entries}"
        "    {nullptr, 0, nullptr, nullptr},\n};\n")
    target_sources(${target} PRIVATE ${source})
endfunction()
