#pragma once

// MIVEX_API marks the classes that libmivex.so exports. The library is built
// with hidden visibility, so everything without the mark (private parts,
// platform helpers) stays inside the library.
//
// On Windows the mark is dllexport while the library is built and dllimport
// for its users; code that links the library's objects themselves (its own
// tests of the private parts) defines MIVEX_STATIC and imports nothing.
#if defined(_WIN32)
#if defined(MIVEX_BUILDING)
#define MIVEX_API __declspec(dllexport)
#elif defined(MIVEX_STATIC)
#define MIVEX_API
#else
#define MIVEX_API __declspec(dllimport)
#endif
#else
#define MIVEX_API __attribute__((visibility("default")))
#endif
