#ifndef TARNWICK_EXPORT_H_
#define TARNWICK_EXPORT_H_

// TARNWICK_EXPORT marks the classes and functions that libtarnwick.so
// exports. The library is compiled with hidden visibility: whatever a public
// header does not mark stays inside it (the call handlers, helpers and the
// other internals), so that the exported symbols are the interface.
//
// A marked class exports its members, its vtable and its type information,
// so that objects and exceptions of its type can be used, derived from and
// caught in other modules. TARNWICK_NO_EXPORT keeps a member of a marked
// class inside the library: one whose signature names an internal type.
#if defined(__GNUC__) || defined(__clang__)
#define TARNWICK_EXPORT __attribute__((visibility("default")))
#define TARNWICK_NO_EXPORT __attribute__((visibility("hidden")))
#else
#define TARNWICK_EXPORT
#define TARNWICK_NO_EXPORT
#endif

#endif  // TARNWICK_EXPORT_H_
