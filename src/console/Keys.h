// The keys in the bytes a terminal sends: one character (a UTF-8 sequence,
// or a byte that is none), one control byte, or one escape sequence whole,
// whatever its length. No terminal is touched here: the key reader and the
// line editor hand in the bytes they have read.
#pragma once

#include <cstddef>
#include <string_view>

namespace console {

struct Key {
    enum class Kind : unsigned char {
        character,   // printable or not: a UTF-8 sequence whole, or one byte of none
        control,     // a C0 control byte or DEL
        sequence,    // CSI (ESC [) or SS3 (ESC O), with its parameters
        alt,         // ESC and one character or control byte: Alt and that key
        escape,      // ESC alone
        pasteStart,  // ESC [ 200 ~: what follows is pasted text
        pasteEnd,    // ESC [ 201 ~
    };

    // Modifiers as the sequences give them (their second parameter less one).
    static constexpr int shift = 1;
    static constexpr int altKey = 2;
    static constexpr int ctrl = 4;

    Kind kind = Kind::character;
    std::string_view bytes;  // every byte of the key, as it came
    // For a sequence: SS3 or CSI, the final byte, the first parameter (0
    // where there is none) and the modifiers.
    bool ss3 = false;
    char final = 0;
    int parameter = 0;
    int modifiers = 0;
    // For alt: the key pressed with Alt (a character or a control byte).
    std::string_view altBytes;
};

// Decodes the key at the start of bytes (not empty). When bytes may hold only
// the start of a longer key and more can follow (complete false), 0: the
// caller reads on and asks again. With complete true, what is there is taken
// as it stands: ESC alone is the Escape key, and a UTF-8 sequence cut short
// is one byte of no character. The length of the key otherwise.
std::size_t decodeKey(std::string_view bytes, bool complete, Key& key);

// The length of the valid UTF-8 sequence at the start of bytes: 0 where it
// starts none, or where bytes end inside one (see cutShort).
std::size_t utf8Length(std::string_view bytes, bool* cutShort = nullptr);

// The code point of a valid UTF-8 sequence of the given length.
char32_t utf8Decode(std::string_view bytes, std::size_t length);

}  // namespace console
