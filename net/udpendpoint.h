#pragma once

#include "net/datagramreader.h"
#include "net/directtaker.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

class QHostInfo;
class QUdpSocket;
class SenderFilter;

// The program's UDP endpoint: a remote host and port that every send goes to, a local port that
// datagrams arrive on, Connect and Close, a state that reads Open (1) while open, one DataArrival
// per received datagram and an Error event.
//
// The local port is bound on every address of this machine, without sharing, so that frames sent
// to any of its addresses arrive; when the port is held on some address already (a server on
// another loopback address with the same port number), it is bound on the address that routes to
// the server instead. A port that another program holds there is an error.
//
// Which senders' datagrams are delivered is the filter's to say (the subscription that owns the
// stream); without one, every datagram is. The endpoint's own datagrams (its heartbeat to a server
// on its own address comes straight back) are dropped unread by anyone.
class UdpEndpoint : public QObject
{
    Q_OBJECT

public:
    // The states the endpoint passes through, with fixed numbers; only Open (1) is ever tested.
    enum class StateCode : qint16 { Closed = 0, Open = 1, ResolvingHost = 4, Failed = 9 };
    Q_ENUM(StateCode)

    // Error numbers, the Winsock codes that the reports are known by.
    enum class ErrorCode : qint16 {
        InvalidArgument = 10022,
        AddressInUse = 10048,
        AddressNotAvailable = 10049,
        NetworkDown = 10050,
        NetworkUnreachable = 10051,
        NoBufferSpace = 10055,
        HostNotFound = 11001,
    };
    Q_ENUM(ErrorCode)

    // Datagrams handled in one pass of the event loop; the rest wait for the next pass, so a
    // flood cannot starve timers and painting.
    static constexpr int kBatchSize = 64;

    explicit UdpEndpoint(QObject *parent = nullptr);
    ~UdpEndpoint() override;

    QString RemoteHost() const;
    void setRemoteHost(const QString &host);
    qint32 RemotePort() const;
    void setRemotePort(qint32 port);
    qint32 LocalPort() const;
    void setLocalPort(qint32 port);

    // Never blocks: a host name is resolved in the background and State reads 1 only once the
    // local port is bound. Every failure is reported through Error, after Connect has returned,
    // and leaves the endpoint closed.
    void Connect();
    // Harmless when closed already; cancels a pending name lookup and any error not yet reported.
    void Close();
    StateCode State() const;

    // Sends the bytes as one datagram to the server before it returns; false when not open or
    // refused. A refusal is also reported through Error, except a full send buffer, which loses
    // only this datagram.
    bool SendData(QByteArrayView bytes);
    // The whole datagram of the DataArrival being handled; empty outside DataArrival or when it
    // was taken already. Its bytes are the endpoint's own buffer for that place in the batch:
    // kept past batchEnded, they are copied when the buffer is next filled.
    QByteArray GetData();

    // The address the endpoint is bound to while open: the wildcard address, or the address that
    // routes to the server.
    QHostAddress localAddress() const;
    // The server's address once resolved (null before), for a log line.
    QHostAddress serverAddress() const;
    // Asked about every datagram but the endpoint's own; null delivers them all. The filter
    // outlives the endpoint's use of it, or is taken back first.
    void setSenderFilter(SenderFilter *filter);
    // The endpoint's own datagrams come back to it: the server typed is this machine's address
    // and port, where nothing but the endpoint itself listens.
    qint64 ownDatagrams() const;
    // One address to bind the local port on instead of every address (a null address: every
    // one); a server on another address of this machine can then bind the same port number.
    void setBindAddress(const QHostAddress &address);
    // The address a host name's lookup results are narrowed to.
    static QHostAddress preferredAddress(const QList<QHostAddress> &addresses);

    // Offered every datagram but the endpoint's own on a thread that reads the socket, where the
    // system has one; what it declines is delivered as usual, in the order read. Set before
    // Connect; null (the default) reads the socket from the event loop.
    void setDirectTaker(DirectTaker *taker);
    // Datagrams the direct taker handled whole.
    qint64 directDatagrams() const { return direct.load(std::memory_order_relaxed); }
    // During DataArrival: whether the reader's thread handed this datagram over, and the mark
    // the taker gave it.
    bool isHandedOver() const { return handingOver; }
    quint64 handedOverMark() const { return handingOverMark; }

    // The sender of the datagram of the DataArrival being handled.
    QHostAddress senderAddress() const;
    quint16 senderPort() const;

Q_SIGNALS:
    void DataArrival(qint32 bytesTotal);
    // After the DataArrivals of one pass, when the socket had any datagram for the program.
    void batchEnded();
    // The port is bound and sends may go out: at once in Connect for an address, after the
    // lookup for a name.
    void opened();
    void Error(UdpEndpoint::ErrorCode number, const QString &description);

private:
    void handleLookup(const QHostInfo &info);
    void handleReadyRead();
    void handleSocketError();
    void bindTo(const QHostAddress &server);
    // Binds the local port on the address asked for, or on every address with the routed one as
    // the fallback; tried is the address of the last attempt.
    bool bindLocalPort(
        const QHostAddress &serverAddress, const QHostAddress &local, QHostAddress *tried);
    void renewSocket();
    bool accepts(const QHostAddress &sender, quint16 senderPort, QByteArrayView datagram);
    void fail(ErrorCode code, const QString &description);
    void startReader();
    void stopReader();
    // Reads and delivers up to a batch; returns how many were delivered.
    int readBatch(quint64 thisAttempt);
    void endBatch(int delivered, quint64 thisAttempt);
    // On the reader's thread; false hands the reading back to the event loop.
    bool readDirect(QByteArrayView datagram, const SenderKey &sender);
    void deliverHandedOver();

    QUdpSocket *socket = nullptr;
    QString remoteHost;
    qint32 remotePort = 0;
    qint32 localPort = 0;
    QHostAddress server;
    SenderFilter *senderFilter = nullptr;
    // The address the endpoint's own sends leave from.
    QHostAddress ownSource;
    QHostAddress bindAddress;
    StateCode state = StateCode::Closed;
    // Bumped by every Connect and Close, so a lookup or an error report of an earlier attempt
    // that arrives late is ignored.
    quint64 attempt = 0;
    int lookupId = -1;
    bool errorReported = false;
    bool dispatching = false;
    // One buffer per place in a batch, read into in place, so that a datagram costs no copy and,
    // once a buffer has room for the largest datagram, no allocation.
    std::vector<QByteArray> batchBuffers;
    // Kept from datagram to datagram, so that reading one makes no address of its own.
    QHostAddress lastSender;
    quint16 lastSenderPort = 0;
    QByteArray pending;
    std::atomic<qint64> own{0};

    DirectTaker *directTaker = nullptr;
    DatagramReader reader;
    // Read while open: the endpoint's own sender, for the reader's thread.
    SenderKey ownKey;
    std::atomic<qint64> direct{0};
    // Datagrams the reader handed to the event loop; while any waits, later ones follow it.
    struct HandedOver
    {
        QByteArray datagram;
        SenderKey sender;
        quint64 mark = 0;
    };
    bool handingOver = false;
    quint64 handingOverMark = 0;
    std::mutex handOverMutex;
    std::deque<HandedOver> handedOver;
    std::atomic<int> handedOverCount{0};
    // Under handOverMutex: the reader paused and left the socket to the event loop.
    bool handedBack = false;
};
