#pragma once
// Which process this is: the one that loaded this code (a program, or the application that loaded
// the token module), or another one.
//
// A process forked from another has a copy of its memory but only the thread that forked: a lock
// that another thread held at the fork (the C library's time-zone lock, the REST library's) stays
// held for ever in the child, and the threads and connections the code started are not the
// child's. Code that keeps such things for a process tells it by its identity, never by its pid:
// a descendant can have its ancestor's pid (the pids wrapped after the ancestor ended, or the
// descendant is the first process of a pid namespace of its own, as the ancestor was of its).
#include <cstdint>

namespace foundation {

// The calling process's identity: the same for every thread of a process, another one in each
// process forked from it (by fork(), _Fork() or a clone that does not share its memory), never one
// that an ancestor of it held, whatever the pids. Takes no lock; async-signal-safe.
using ProcessIdentity = std::uint64_t;
ProcessIdentity thisProcess();

// True in the process that loaded this code, false in every process forked from it. Takes no lock.
bool inLoadingProcess();

}  // namespace foundation
