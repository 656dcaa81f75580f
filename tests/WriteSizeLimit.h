#pragma once

#include <csignal>

#include <sys/resource.h>

// Limits the size of files this process writes (a full disk: writes past it fail with EFBIG);
// restores the limit when it goes.
class WriteSizeLimit
{
public:
    explicit WriteSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~WriteSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }
    WriteSizeLimit(const WriteSizeLimit &) = delete;
    WriteSizeLimit &operator=(const WriteSizeLimit &) = delete;

private:
    rlimit m_saved {};
};
