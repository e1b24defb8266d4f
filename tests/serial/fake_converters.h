#ifndef KLV05_TESTS_SERIAL_FAKE_CONVERTERS_H
#define KLV05_TESTS_SERIAL_FAKE_CONVERTERS_H

// The control side of the converter library's stand-in (fake_ftd2xx), for tests that put
// converters on a wire of their own. Needs KLV05_FAKE_FTD2XX, the stand-in's path.

#include <dlfcn.h>

#include <stdexcept>

namespace klv05::serial::test {

struct FakeConverters
{
    static FakeConverters& Get()
    {
        static FakeConverters fake;
        return fake;
    }

    int (*Plug)(const char* serial, const char* description, int wireFd, unsigned eeUserSize);
    int (*Unplug)(const char* serial, int quiet);
    int (*SetModemStatus)(const char* serial, unsigned long status);
    long (*Setting)(const char* serial, const char* key);
    void (*FailNext)(const char* function, unsigned status);
    void (*Reset)();
    int (*SetTxQueue)(const char* serial, unsigned queued, unsigned drainPerCall);
    void (*HoldOpen)(const char* serial, int hold);

private:
    FakeConverters()
    {
        // Held for the whole run, so the library stays loaded whatever the port does.
        void* lib = ::dlopen(KLV05_FAKE_FTD2XX, RTLD_NOW);
        if (lib == nullptr)
            throw std::runtime_error(::dlerror());
        Find(lib, "klvfake_Plug", Plug);
        Find(lib, "klvfake_Unplug", Unplug);
        Find(lib, "klvfake_SetModemStatus", SetModemStatus);
        Find(lib, "klvfake_Get", Setting);
        Find(lib, "klvfake_FailNext", FailNext);
        Find(lib, "klvfake_Reset", Reset);
        Find(lib, "klvfake_SetTxQueue", SetTxQueue);
        Find(lib, "klvfake_HoldOpen", HoldOpen);
    }
    template <class Fn>
    static void Find(void* lib, const char* name, Fn& fn)
    {
        fn = reinterpret_cast<Fn>(::dlsym(lib, name));
        if (fn == nullptr)
            throw std::runtime_error(name);
    }
};

} // namespace klv05::serial::test

#endif
