# Writes a C++ source that holds the bytes of one file.
#   cmake -DINPUT=<file> -DOUTPUT=<source> -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}"
"// Generated from assets/icon.png; do not edit.
#include \"view/icon_data.h\"

namespace vorna::ui::assets {

const unsigned char ICON_PNG[] = {
    ${bytes}
};
const std::size_t ICON_PNG_SIZE = ${size};

} // namespace vorna::ui::assets
")
