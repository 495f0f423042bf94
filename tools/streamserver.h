#pragma once

#include "tools/movieschedule.h"
#include "tools/testpicture.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <optional>

class QUdpSocket;

struct StreamServerOptions
{
    int width = 48;
    int height = 24;
    int maxval = 255;
    int fps = 25;
    std::chrono::milliseconds timeout{30000};
    int maxSubscribers = 32;
};

// A small MCUF stream server: a heartbeat datagram subscribes its sender, a goodbye datagram or
// a silence longer than the timeout ends the subscription, and every subscriber gets the test
// picture at the chosen rate from the listening socket.
class StreamServer : public QObject
{
    Q_OBJECT

public:
    explicit StreamServer(const StreamServerOptions &options, QObject *parent = nullptr);

    // False with the reason when the address cannot be bound; port 0 takes any free port.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    QHostAddress address() const;
    quint16 port() const;

    int subscriberCount() const;

    // Movies instead of the test picture, before listen(): one playback that every subscriber
    // shares, started by the first one to arrive.
    void playMovies(const QList<Movie> &movies, bool loop, double speed);

Q_SIGNALS:
    // One line per subscribe, unsubscribe or refusal.
    void logged(const QString &line);
    // The movies were played once, to their last frame's end.
    void playbackFinished();

private:
    struct Subscriber
    {
        QHostAddress address;
        quint16 port = 0;
        QElapsedTimer lastHeartbeat;
    };

    void handleReadyRead();
    void handleDatagram(const QByteArray &datagram, const QHostAddress &from, quint16 fromPort);
    void sendFrame();
    void sendMovieFrame();
    void sendToAll(const QByteArray &datagram);
    void dropSilent();
    qsizetype find(const QHostAddress &from, quint16 fromPort) const;
    static QString endpointText(const QHostAddress &address, quint16 port);

    StreamServerOptions options;
    TestPicture picture;
    QUdpSocket *socket;
    QTimer frameTimer;
    QList<Subscriber> subscribers;
    // Senders turned away since the server was last full, so each is logged once.
    static constexpr qsizetype kRefusalsRemembered = 64;
    QStringList refused;
    qint64 frameNumber = 0;
    std::optional<MovieSchedule> schedule;
    QElapsedTimer playbackClock;
    QTimer movieTimer;
};
