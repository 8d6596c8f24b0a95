#pragma once
// The process that loaded this code (a program, or the application that loaded the token module).
//
// A process forked from it has a copy of its memory but only the thread that forked: a lock that
// another thread held at the fork (the C library's time-zone lock, the REST library's) stays held
// for ever in the child, and the threads and connections the code started are not the child's.
// Code that needs either asks whether it runs in the loading process, and does without otherwise.

namespace foundation {

// True in the process that loaded this code, false in every process forked from it. Takes no lock.
bool inLoadingProcess();

}  // namespace foundation
