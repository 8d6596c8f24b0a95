#pragma once
// Whether the caller runs on the application's main thread: there a wait turns a local event
// loop; anywhere else (a worker thread, a tool without an application) it blocks plainly.

bool onApplicationThread();
