#pragma once

#include "input/inputbase.h"

#include <QVariant>

class LocalJsonServer;
class QLocalSocket;

// The input backend for other local programs: a local JSON channel ("inputSocket") on which each
// client is greeted with the program's version and build date, and every packet
// {"client", "source", "keycode"} becomes one single press from that source. Packets get no reply.
// Only this user's processes can connect (LocalJsonServer's peer check).
//
// Owned by the input component; the server lives as long as the backend. GUI thread only.
class InputSocket : public InputBase {
    Q_OBJECT
public:
    // Longer sources or keycodes are refused: matching them against the maps' patterns would take
    // time that grows with the square of their length.
    static constexpr int maxFieldLength = 256;

    explicit InputSocket(QObject* parent = nullptr);
    ~InputSocket() override;

    // Starts listening; false (with the server's warning) when it cannot.
    bool initInput() override;
    const char* inputName() override { return "socket"; }

private slots:
    void clientConnected(QLocalSocket* socket);
    void messageReceived(const QVariant& message);

private:
    // Logs a warning about the current packet's client, within the client's bound.
    bool allowWarning() const;

    LocalJsonServer* m_server;
};
