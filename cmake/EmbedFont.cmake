# Compiles the font file into the program as kelvra::embedded_font().
#
# kelvra_embed_font(<target> <font file>) adds a generated source to <target>. The file is checked
# at configure time so that a missing font stops the build with a clear message, and the source is
# regenerated whenever the font changes.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: cmake -DFONT=... -DOUT=... -P EmbedFont.cmake
  file(READ "${FONT}" hex HEX)
  file(SIZE "${FONT}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" hex "${hex}")
  file(WRITE "${OUT}.tmp"
    "// Generated from ${FONT}; do not edit.\n"
    "#include <span>\n\n"
    "namespace kelvra {\n"
    "namespace {\n"
    "alignas(16) const unsigned char kFont[${size}] = {\n${hex}\n};\n"
    "}  // namespace\n"
    "std::span<const unsigned char> embedded_font() { return {kFont, sizeof kFont}; }\n"
    "}  // namespace kelvra\n")
  file(RENAME "${OUT}.tmp" "${OUT}")
  return()
endif()

set(_kelvra_embed_font_script ${CMAKE_CURRENT_LIST_FILE})

function(kelvra_embed_font target font)
  if(NOT EXISTS "${font}")
    message(FATAL_ERROR
      "Font file not found: ${font}\n"
      "The terminal compiles in JetBrains Mono Regular from the Debian package fonts-jetbrains-mono "
      "(scripts/deps installs it: apt-get install fonts-jetbrains-mono), or point the cache "
      "variable KELVRA_FONT_FILE at another copy (-DKELVRA_FONT_FILE=/path/to/font.ttf).")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_font.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DFONT=${font} -DOUT=${out} -P ${_kelvra_embed_font_script}
    DEPENDS ${font} ${_kelvra_embed_font_script}
    COMMENT "Embedding font ${font}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
