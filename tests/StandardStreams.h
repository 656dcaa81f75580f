#pragma once

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

// What this process writes on standard output and standard error while it lives, at the level of
// the file descriptors (C streams, Qt's own messages and raw writes alike), each into a file of
// its own; both are given back unchanged when it ends.
class StandardStreams {
public:
    StandardStreams() : m_out(1), m_err(2) {}
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;

    bool isValid() const { return m_out.isValid() && m_err.isValid(); }
    // Ends the capture (once) and answers what was written.
    QByteArray out() { return m_out.finish(); }
    QByteArray err() { return m_err.finish(); }

private:
    class Stream {
    public:
        explicit Stream(int fd) : m_fd(fd)
        {
            char name[] = "/tmp/kestrilon-stream-XXXXXX";
            m_file = ::mkstemp(name);
            if (m_file < 0)
                return;
            ::unlink(name);
            flush();
            m_saved = ::dup(m_fd);
            if (m_saved < 0 || ::dup2(m_file, m_fd) < 0) {
                if (m_saved >= 0)
                    ::close(m_saved);
                m_saved = -1;
            }
        }
        ~Stream()
        {
            finish();
            if (m_file >= 0)
                ::close(m_file);
        }
        bool isValid() const { return m_saved >= 0 || m_done; }
        QByteArray finish()
        {
            if (m_saved >= 0) {
                flush();
                ::dup2(m_saved, m_fd);
                ::close(m_saved);
                m_saved = -1;
                m_done = true;
                char buffer[4096];
                ::lseek(m_file, 0, SEEK_SET);
                for (;;) {
                    const ssize_t n = ::read(m_file, buffer, sizeof buffer);
                    if (n <= 0)
                        break;
                    m_text.append(buffer, static_cast<int>(n));
                }
            }
            return m_text;
        }

    private:
        void flush() { std::fflush(m_fd == 1 ? stdout : stderr); }
        int m_fd;
        int m_file = -1;
        int m_saved = -1;
        bool m_done = false;
        QByteArray m_text;
    };
    Stream m_out;
    Stream m_err;
};
