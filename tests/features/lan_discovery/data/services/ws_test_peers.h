#pragma once

#include "core/domain/services/runtime/id_generator.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin::test {

// Runs the real event loop until done() holds or the real-time deadline passes (a safety net: the
// socket traffic itself is real, the server's timers run in virtual time).
inline bool wsWaitUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > deadline.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Connection ids that are plain to read in failures.
class WsSequenceIds final : public IdGenerator {
public:
    QString generate() override { return QStringLiteral("01ws%1").arg(++m_next, 22, 10, QLatin1Char('0')); }

private:
    int m_next = 0;
};

// Consecutive loopback ports that are free now, kept bound until released so the test decides which
// of them the server finds taken.
class WsPortBlock {
public:
    explicit WsPortBlock(int count) {
        for (int attempt = 0; attempt < 50 && m_holders.empty(); ++attempt) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            const int base = probe.serverPort();
            probe.close();
            if (base == 0 || base + count > 65535) {
                continue;
            }
            std::vector<std::unique_ptr<QTcpServer>> holders;
            for (int i = 0; i < count; ++i) {
                auto holder = std::make_unique<QTcpServer>();
                if (!holder->listen(QHostAddress::LocalHost, static_cast<quint16>(base + i))) {
                    break;
                }
                holders.push_back(std::move(holder));
            }
            if (static_cast<int>(holders.size()) == count) {
                m_first = base;
                m_holders = std::move(holders);
            }
        }
    }
    int first() const { return m_first; }
    int last() const { return m_first + static_cast<int>(m_holders.size()) - 1; }
    // Frees the port so the server can bind it.
    void release(int port) { m_holders[static_cast<std::size_t>(port - m_first)]->close(); }
    void releaseAll() {
        for (auto& holder : m_holders) {
            holder->close();
        }
    }

private:
    int m_first = 0;
    std::vector<std::unique_ptr<QTcpServer>> m_holders;
};

// A hand-driven WebSocket client over a bare TCP socket: upgrades, writes raw frames and never answers
// pings or closes on its own, as a stuck or hostile peer would.
class WsRawPeer {
public:
    // `extraHeaders`: more header lines, each ending in CRLF. The answer's status line stays in `status`.
    bool upgrade(const QHostAddress& host, int port, const QHostAddress& from = QHostAddress(),
                 const QByteArray& extraHeaders = {}) {
        if (!from.isNull() && !socket.bind(from, 0)) {
            return false;
        }
        socket.connectToHost(host, static_cast<quint16>(port));
        if (!wsWaitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; })) {
            return false;
        }
        socket.write(QByteArrayLiteral("GET /any/path?x=1 HTTP/1.1\r\nHost: peer\r\nUpgrade: websocket\r\n"
                                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                       "Sec-WebSocket-Version: 13\r\n") +
                     extraHeaders + QByteArrayLiteral("\r\n"));
        if (!wsWaitUntil([this] { return readAll().contains("\r\n\r\n"); })) {
            return false;
        }
        status = received.left(received.indexOf("\r\n"));
        const bool switched = received.startsWith("HTTP/1.1 101");
        received = received.mid(received.indexOf("\r\n\r\n") + 4);
        return switched;
    }

    // The server's close frame among what arrived (server frames are not masked): its code and reason.
    struct Close {
        int code = 0;
        QByteArray reason;
    };
    std::optional<Close> closeFrame() {
        const QByteArray& bytes = readAll();
        qsizetype at = 0;
        while (at + 2 <= bytes.size()) {
            const int opcode = static_cast<unsigned char>(bytes[at]) & 0x0F;
            qsizetype length = static_cast<unsigned char>(bytes[at + 1]) & 0x7F;
            qsizetype header = 2;
            if (length == 126) {
                if (at + 4 > bytes.size()) {
                    return std::nullopt;
                }
                length = (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
                header = 4;
            } else if (length == 127) {
                return std::nullopt; // no frame that large is expected here
            }
            if (at + header + length > bytes.size()) {
                return std::nullopt;
            }
            if (opcode == 0x8 && length >= 2) {
                const QByteArray payload = bytes.mid(at + header, length);
                return Close{(static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]),
                             payload.mid(2)};
            }
            at += header + length;
        }
        return std::nullopt;
    }

    // A masked frame as clients send it; declaredLength may exceed what is written.
    void writeFrame(int opcode, const QByteArray& payload, quint64 declaredLength) {
        QByteArray frame;
        frame.append(static_cast<char>(0x80 | opcode));
        if (declaredLength < 126) {
            frame.append(static_cast<char>(0x80 | declaredLength));
        } else if (declaredLength <= 0xFFFF) {
            frame.append(static_cast<char>(0x80 | 126));
            frame.append(static_cast<char>((declaredLength >> 8) & 0xFF));
            frame.append(static_cast<char>(declaredLength & 0xFF));
        } else {
            frame.append(static_cast<char>(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8) {
                frame.append(static_cast<char>((declaredLength >> shift) & 0xFF));
            }
        }
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        for (qsizetype i = 0; i < payload.size(); ++i) {
            frame.append(static_cast<char>(payload[i] ^ mask[i % 4]));
        }
        socket.write(frame);
        socket.flush();
    }
    void writeText(const QByteArray& utf8) { writeFrame(0x1, utf8, static_cast<quint64>(utf8.size())); }
    // More payload of the frame begun by writeFrame, from byte `offset` of it on.
    void writeMore(const QByteArray& payload, qsizetype offset) {
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        QByteArray masked = payload;
        for (qsizetype i = 0; i < masked.size(); ++i) {
            masked[i] = static_cast<char>(payload[i] ^ mask[(offset + i) % 4]);
        }
        socket.write(masked);
        socket.flush();
    }

    const QByteArray& readAll() {
        received += socket.readAll();
        return received;
    }
    bool isGone() const { return socket.state() == QAbstractSocket::UnconnectedState; }

    QTcpSocket socket;
    QByteArray received;
    QByteArray status;
};

} // namespace tovrin::test
