// What the module needs of the C++ runtime stays within what boxes carry:
// images of the Python 2 era ship a runtime as old as GCC 6, and no box
// guarantees a newer one than GCC 7's ABI.
//
// GCC 11 and later headers call one out-of-line helper, when an allocation's
// element count overflows, that only their own runtime exports
// (GLIBCXX_3.4.29). The module defines it itself, so that the reference
// resolves inside the module and needs no new runtime version. Behaviour is
// the runtime's own: std::bad_array_new_length is thrown. It is the
// module's own copy, hidden from every other object of the process.
//
// This file belongs to no layer: it stands in for a piece of the runtime,
// below even jos/core, and nothing includes it.
//
// Headers built against a C library of 2.32 or later read that library's
// __libc_single_threaded (GLIBC_2.32) inline, wherever a shared_ptr's count
// changes, to skip the atomic operations in a process without threads. The
// module has its own copy, always 0 ("threads may run"): the counts are
// then always changed atomically, which is right in every process, and the
// reference needs no newer C library than a box's.
#include <new>

extern "C" {
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;
}

namespace std {
[[noreturn]] __attribute__((visibility("hidden"))) void __throw_bad_array_new_length();
void __throw_bad_array_new_length() { throw std::bad_array_new_length(); }
}  // namespace std
