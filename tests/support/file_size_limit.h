#ifndef KLV05_TESTS_SUPPORT_FILE_SIZE_LIMIT_H
#define KLV05_TESTS_SUPPORT_FILE_SIZE_LIMIT_H

// Files may grow only to a few bytes while it lives, as on a full disk; writes beyond get
// EFBIG instead of the signal.

#include <sys/resource.h>

#include <csignal>

namespace klv05::test {

class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &FSaved);
        FSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FSaved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FSavedHandler);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit FSaved{};
    void (*FSavedHandler)(int) = nullptr;
};

} // namespace klv05::test

#endif
