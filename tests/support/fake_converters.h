#ifndef KLV05_TESTS_SUPPORT_FAKE_CONVERTERS_H
#define KLV05_TESTS_SUPPORT_FAKE_CONVERTERS_H

// The control side of the converter library's stand-in (fake_ftd2xx), for tests that put
// converters on a wire of their own. Link klv05_test_fake_converters: it builds the stand-in
// and gives KLV05_FAKE_FTD2XX, its path.

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace klv05::test {

struct FakeConverters
{
    static FakeConverters& Get()
    {
        static FakeConverters fake;
        return fake;
    }
    // Plugs a converter whose far end nobody listens to.
    void PlugIdle(const char* serial, const char* description)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        ::close(fds[1]);
        if (Plug(serial, description, fds[0], 0) != 0)
            ::close(fds[0]);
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

} // namespace klv05::test

#endif
