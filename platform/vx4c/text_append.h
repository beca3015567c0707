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
// first, or appending piece by piece, cost more than the text itself. The
// pieces are measured, the string grown once and each copied into it, so a
// piece must not be the string appended to.
inline size_t pieceSize(const std::string &s) { return s.size(); }
inline size_t pieceSize(const char *s) { return std::char_traits<char>::length(s); }
inline size_t pieceSize(std::string_view s) { return s.size(); }
inline size_t pieceSize(char) { return 1; }
template <class I, std::enable_if_t<std::is_integral<I>::value && !std::is_same<I, char>::value &&
                                        !std::is_same<I, bool>::value,
                                    int> = 0>
size_t pieceSize(I n) {
    size_t k = 1;
    if constexpr (std::is_signed<I>::value) {
        if (n < 0) ++k;
        for (; n >= 10 || n <= -10; n /= 10) ++k;
    } else {
        for (; n >= 10; n /= 10) ++k;
    }
    return k;
}
// n spaces: the indentation of a line.
struct Spaces {
    size_t n;
};
inline size_t pieceSize(Spaces s) { return s.n; }
// Neither would be written as text: a bool or a double would pass as a character.
size_t pieceSize(bool) = delete;
size_t pieceSize(double) = delete;

// Copies a piece to p (pieceSize(x) bytes) and answers the end.
inline char *putPiece(char *p, std::string_view s) {
    std::char_traits<char>::copy(p, s.data(), s.size());
    return p + s.size();
}
inline char *putPiece(char *p, const std::string &s) { return putPiece(p, std::string_view(s)); }
inline char *putPiece(char *p, const char *s) { return putPiece(p, std::string_view(s)); }
inline char *putPiece(char *p, char c) {
    *p = c;
    return p + 1;
}
inline char *putPiece(char *p, Spaces s) {
    std::char_traits<char>::assign(p, s.n, ' ');
    return p + s.n;
}
template <class I, std::enable_if_t<std::is_integral<I>::value && !std::is_same<I, char>::value &&
                                        !std::is_same<I, bool>::value,
                                    int> = 0>
char *putPiece(char *p, I n) {
    return std::to_chars(p, p + 20, n).ptr;
}

template <class... Parts> void appendAll(std::string &out, const Parts &...parts) {
    if constexpr (sizeof...(Parts) > 0) {
        const size_t at = out.size();
        out.resize(at + (size_t{0} + ... + pieceSize(parts)));
        char *p = &out[at];
        ((p = putPiece(p, parts)), ...);
    }
}
// The pieces joined into a new string, allocated once.
template <class... Parts> std::string joined(const Parts &...parts) {
    std::string s;
    appendAll(s, parts...);
    return s;
}

} // namespace vx4

#endif
