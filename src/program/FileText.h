// The text of a file as the program's lines hold it: UTF-8.
//
// A UTF-8 byte-order mark at the very start of a file is not part of its
// text. A file that starts with a UTF-16 byte-order mark (FF FE for the
// little-endian form, FE FF for the big-endian one) is decoded into UTF-8;
// one that is then not valid UTF-16 (an odd byte at the end, a surrogate
// without its pair) is not valid text. Every other file is its bytes as
// they are.
#pragma once

#include <string>
#include <string_view>

class FileTextDecoder {
public:
    // The text of the next bytes of the file, in order; it stays valid until
    // the next call.
    std::string_view decode(std::string_view bytes);
    // The text held back at the end of the file.
    std::string_view finish();
    // False once the file has been found not to be valid text.
    [[nodiscard]] bool valid() const noexcept { return !invalid; }

private:
    enum class Form { undecided, bytes, littleEndian, bigEndian };

    std::string_view decodeUtf16(std::string_view bytes);
    void appendCodeUnit(unsigned unit);

    Form form = Form::undecided;
    std::string start;    // the first bytes, until they show the form
    std::string decoded;  // UTF-16 decoded into UTF-8
    int heldByte = -1;    // the first byte of a code unit split between blocks
    unsigned highSurrogate = 0;
    bool invalid = false;
};
