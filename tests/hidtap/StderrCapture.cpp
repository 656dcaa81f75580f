/*
 * Sends file descriptor 2 to an unlinked temporary file, keeping the real one in saved_ until
 * finish() restores it and returns the text; a second finish() returns nothing.
 */
#include "StderrCapture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

StderrCapture::StderrCapture()
{
    char name[] = "/tmp/hidtap-stderr-XXXXXX";
    file_ = ::mkstemp(name);
    if (file_ < 0)
        return;
    ::unlink(name);
    std::fflush(stderr);
    saved_ = ::dup(2);
    if (saved_ < 0 || ::dup2(file_, 2) < 0) {
        if (saved_ >= 0)
            ::close(saved_);
        saved_ = -1;
    }
}

StderrCapture::~StderrCapture()
{
    finish();
    if (file_ >= 0)
        ::close(file_);
}

QByteArray StderrCapture::finish()
{
    if (saved_ < 0)
        return {};
    // Text still buffered must go out before the switch back, or it would miss the file.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
    QByteArray out;
    char buffer[4096];
    ::lseek(file_, 0, SEEK_SET);
    for (;;) {
        const ssize_t n = ::read(file_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<int>(n));
    }
    return out;
}
