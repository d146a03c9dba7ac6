// Global atoms: a process-wide, reference-counted table of names and 16-bit numbers.
#pragma once

#include <winplat/types.h>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

extern "C" {

// A string atom is a number from 0xC000 to 0xFFFF standing for a name of 1 to
// 255 characters, compared without regard to case (the first spelling added
// is the one kept). Adding a name that is there already returns the same atom
// and adds a reference; deleting drops one, and the last one frees the atom.
// A name "#N" with N from 1 to 0xBFFF (decimal) is an integer atom: it is its
// own number, is never stored, and deleting it does nothing.
// The table is one per process and safe to use from any thread.

// Adds a reference to `name`, creating the atom if needed; 0 with
// ERROR_INVALID_PARAMETER for a null, empty or too long name or an integer
// form out of range, ERROR_NOT_ENOUGH_MEMORY when all 16384 string atoms are
// taken.
ATOM GlobalAddAtomA(LPCSTR name);

// The atom of `name` without adding a reference; 0 with ERROR_FILE_NOT_FOUND
// when there is none.
ATOM GlobalFindAtomA(LPCSTR name);

// Copies the atom's name (as first added; "#N" for an integer atom) into
// `buffer`, cut to size - 1 characters, always terminated; returns the number
// of characters copied. 0 with ERROR_INVALID_HANDLE for an atom that does not
// exist, ERROR_INVALID_PARAMETER for a null buffer or a size below 1.
UINT GlobalGetAtomNameA(ATOM atom, LPSTR buffer, int size);

// Drops one reference. Returns 0 on success (as the original does) and the
// atom itself, with ERROR_INVALID_HANDLE, when there is no such atom.
ATOM GlobalDeleteAtom(ATOM atom);

}  // extern "C"

#pragma GCC visibility pop
