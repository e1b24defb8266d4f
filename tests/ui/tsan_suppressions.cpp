// What ThreadSanitizer is told to leave alone in the window tests.
//
// Qt's libraries are not built with it: the locks and wake-ups inside QtCore (futexes, its
// wait conditions) are invisible to it, so memory that Qt hands between its own threads looks
// unsynchronised. Each entry names what it covers and why; the code of this project stays
// fully checked, since all of it is built with the sanitizer.

extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions()
{
    return
        // QtGui's raster engine draws large fills in a thread pool of its own (the offscreen
        // windows' painting): the tasks are allocated by the painting thread and freed by the
        // pool thread after a hand-over inside QtCore. Only the memory calls QtGui itself
        // makes are ignored.
        "called_from_lib:libQt6Gui.so.6\n"
        // That pool's own bookkeeping in QtCore: tasks queued by one thread and dequeued,
        // moved and deleted by the pool threads under QThreadPool's lock, and the pool's wait
        // condition destroyed at the program's end. None of our code uses QThreadPool,
        // QThread or QWaitCondition (our threads are std::threads with our own signals), so
        // the memory calls QtCore makes are ignored as well.
        "called_from_lib:libQt6Core.so.6\n"
        // Every thread Qt starts (the pool threads above) sets up a GLib main context for its
        // event dispatcher; GLib's slice allocator hands blocks between those threads under
        // its own locks. None of our code uses GLib.
        "called_from_lib:libglib-2.0.so.0\n";
}
