// ThreadSanitizer's options for a test that starts programs (the local HTTP and FTP servers,
// the update finaliser) through QProcess: the child of a fork from this many-threaded
// process runs only until its exec, so the sanitizer's refusal to go on after such a fork
// is switched off.

extern "C" const char* __tsan_default_options();

extern "C" const char* __tsan_default_options()
{
    return "die_after_fork=0";
}
