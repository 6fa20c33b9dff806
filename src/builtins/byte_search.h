// The search of a byte string in a text, shared by index() and gsub.
#pragma once

#include <cstddef>
#include <cstring>

// The first occurrence of the tlen bytes t (tlen at least 2) in the slen
// bytes at s, or null: candidates are tried sixteen at a time by their first
// and last bytes.
const char* find_long(const char* s, size_t slen, const char* t, size_t tlen);

// The first occurrence of the tlen bytes t (tlen at least 1) in the slen
// bytes at s, or null.
inline const char* find_bytes(const char* s, size_t slen, const char* t, size_t tlen) {
    if (tlen == 1) return static_cast<const char*>(memchr(s, t[0], slen));
    return find_long(s, slen, t, tlen);
}
