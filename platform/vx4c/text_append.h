// Pieces of C text appended in place or joined with one allocation, for the
// emitter and its value recipes.
#ifndef VX4C_TEXT_APPEND_H
#define VX4C_TEXT_APPEND_H

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace vx4 {

// Appends pieces of C text in place: strings, characters and integers (in
// decimal, as std::to_string writes them). The emitter and its value recipes
// write some ten thousand lines a publish; joining each from temporaries
// first cost more than the text itself.
inline void appendPiece(std::string &out, const std::string &s) { out.append(s); }
inline void appendPiece(std::string &out, const char *s) { out.append(s); }
inline void appendPiece(std::string &out, std::string_view s) { out.append(s.data(), s.size()); }
inline void appendPiece(std::string &out, char c) { out.push_back(c); }
template <class I, std::enable_if_t<std::is_integral<I>::value && !std::is_same<I, char>::value &&
                                        !std::is_same<I, bool>::value,
                                    int> = 0>
void appendPiece(std::string &out, I n) {
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, n);
    out.append(b, r.ptr);
}
// Neither would be written as text: a bool or a double would pass as a character.
void appendPiece(std::string &out, bool) = delete;
void appendPiece(std::string &out, double) = delete;
template <class... Parts> void appendAll(std::string &out, const Parts &...parts) { (appendPiece(out, parts), ...); }
// The bytes a piece takes at most.
inline size_t pieceSize(const std::string &s) { return s.size(); }
inline size_t pieceSize(const char *s) { return std::char_traits<char>::length(s); }
inline size_t pieceSize(std::string_view s) { return s.size(); }
inline size_t pieceSize(char) { return 1; }
template <class I, std::enable_if_t<std::is_integral<I>::value && !std::is_same<I, char>::value &&
                                        !std::is_same<I, bool>::value,
                                    int> = 0>
size_t pieceSize(I n) {
    // Digits and sign, so that short names stay in the string's own buffer.
    size_t k = 1;
    if constexpr (std::is_signed<I>::value) {
        if (n < 0) ++k;
        for (; n >= 10 || n <= -10; n /= 10) ++k;
    } else {
        for (; n >= 10; n /= 10) ++k;
    }
    return k;
}
// The pieces joined into a new string, allocated once.
template <class... Parts> std::string joined(const Parts &...parts) {
    std::string s;
    const size_t n = (size_t{0} + ... + pieceSize(parts));
    if (n > s.capacity()) s.reserve(n);
    appendAll(s, parts...);
    return s;
}

} // namespace vx4

#endif
