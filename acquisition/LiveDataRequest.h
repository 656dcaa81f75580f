#pragma once

#include <QByteArray>

#include <cstdint>

// One HTTP request to the live-data server, judged on the bytes received so far.
// Routes are found by plain substring search, as local pages and tools already expect;
// the Host and Origin checks read the header lines properly.
class LiveDataRequest {
public:
    enum Kind { Page = 1, Snapshot = 2, WebSocketUpgrade = 3 };
    enum Verdict { Incomplete, Serve, Forbidden, TooLarge };

    static constexpr int maximumBytes = 8192;

    struct Parsed {
        bool complete = false;
        int kind = Page;
        QByteArray key;      // Sec-WebSocket-Key, only for an upgrade
        int length = 0;      // bytes of the request, header and body, once complete
        qint64 declaredLength = -1; // header plus declared body, once the header is in
    };

    static Parsed parse(const QByteArray& text);

    // Host must be the loopback address with the server's port (the port may be left out only for 80).
    static bool hostAllowed(const QByteArray& text, std::uint16_t port);
    // An Origin, when present, must be the server's own.
    static bool originAllowed(const QByteArray& text, std::uint16_t port);

    static Verdict judge(const QByteArray& text, std::uint16_t port, Parsed* parsed = nullptr);
};
