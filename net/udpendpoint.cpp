#include "net/udpendpoint.h"

#include "net/senderfilter.h"

#include <QHostInfo>
#include <QMetaObject>
#include <QUdpSocket>
#include <QVariant>

#include <utility>

namespace {

// Every IPv4 datagram fits; read whole in one call.
constexpr qsizetype kLargestDatagram = 65536;
// Room for a second or so of frames at a high rate while a frame is drawn.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

bool validPort(qint32 port)
{
    return port >= 1 && port <= 65535;
}

UdpEndpoint::ErrorCode codeOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        return UdpEndpoint::ErrorCode::AddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return UdpEndpoint::ErrorCode::AddressNotAvailable;
    case QAbstractSocket::SocketResourceError:
        return UdpEndpoint::ErrorCode::NoBufferSpace;
    case QAbstractSocket::NetworkError:
        return UdpEndpoint::ErrorCode::NetworkUnreachable;
    default:
        return UdpEndpoint::ErrorCode::NetworkDown;
    }
}

} // namespace

UdpEndpoint::UdpEndpoint(QObject *parent)
    : QObject(parent)
    , batchBuffers(kBatchSize)
{
    renewSocket();
}

UdpEndpoint::~UdpEndpoint()
{
    // The filter may be gone already; nothing is learnt from a closing that ends the endpoint.
    senderFilter = nullptr;
    Close();
}

QString UdpEndpoint::RemoteHost() const
{
    return remoteHost;
}

void UdpEndpoint::setRemoteHost(const QString &host)
{
    remoteHost = host;
}

qint32 UdpEndpoint::RemotePort() const
{
    return remotePort;
}

void UdpEndpoint::setRemotePort(qint32 port)
{
    remotePort = port;
}

qint32 UdpEndpoint::LocalPort() const
{
    return localPort;
}

void UdpEndpoint::setLocalPort(qint32 port)
{
    localPort = port;
}

void UdpEndpoint::Connect()
{
    if (state != StateCode::Closed)
        Close();
    ++attempt;
    errorReported = false;
    if (senderFilter)
        senderFilter->restart();

    if (remoteHost.isEmpty()) {
        fail(ErrorCode::HostNotFound, QStringLiteral("No server host given"));
        return;
    }
    if (!validPort(remotePort) || !validPort(localPort)) {
        fail(ErrorCode::InvalidArgument,
            QStringLiteral("The port must be a whole number from 1 to 65535"));
        return;
    }

    QHostAddress literal;
    if (literal.setAddress(remoteHost)) {
        bindTo(literal);
        return;
    }

    // A name lookup can take seconds; the window must not wait for it.
    state = StateCode::ResolvingHost;
    const quint64 thisAttempt = attempt;
    lookupId = QHostInfo::lookupHost(remoteHost, this, [this, thisAttempt](const QHostInfo &info) {
        if (thisAttempt == attempt)
            handleLookup(info);
    });
}

void UdpEndpoint::Close()
{
    stopReader();
    ++attempt;
    if (lookupId != -1) {
        QHostInfo::abortHostLookup(lookupId);
        lookupId = -1;
    }
    socket->abort();
    state = StateCode::Closed;
    server.clear();
    ownSource.clear();
    if (senderFilter)
        senderFilter->restart();
    pending.clear();
    errorReported = false;
}

UdpEndpoint::StateCode UdpEndpoint::State() const
{
    return state;
}

bool UdpEndpoint::SendData(QByteArrayView bytes)
{
    if (state != StateCode::Open)
        return false;
    return socket->writeDatagram(bytes.data(), bytes.size(), server, quint16(remotePort))
        == bytes.size();
}

QByteArray UdpEndpoint::GetData()
{
    return std::exchange(pending, QByteArray());
}

QHostAddress UdpEndpoint::serverAddress() const
{
    return server;
}

QHostAddress UdpEndpoint::localAddress() const
{
    return socket->localAddress();
}

void UdpEndpoint::setSenderFilter(SenderFilter *filter)
{
    senderFilter = filter;
}

qint64 UdpEndpoint::ownDatagrams() const
{
    return own;
}

void UdpEndpoint::setBindAddress(const QHostAddress &address)
{
    bindAddress = address;
}

QHostAddress UdpEndpoint::preferredAddress(const QList<QHostAddress> &addresses)
{
    // Stream servers listen on IPv4 as a rule; "localhost" often lists ::1 first.
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return addresses.isEmpty() ? QHostAddress() : addresses.first();
}

QHostAddress UdpEndpoint::senderAddress() const
{
    return lastSender;
}

quint16 UdpEndpoint::senderPort() const
{
    return lastSenderPort;
}

void UdpEndpoint::handleLookup(const QHostInfo &info)
{
    lookupId = -1;
    const QList<QHostAddress> addresses = info.addresses();
    if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
        state = StateCode::Closed;
        fail(ErrorCode::HostNotFound, QStringLiteral("Host not found: ") + remoteHost);
        return;
    }
    bindTo(preferredAddress(addresses));
}

void UdpEndpoint::bindTo(const QHostAddress &serverAddress)
{
    // Connecting a scratch socket sends nothing; it only makes the system choose the source
    // address it would use for the server, which is where the server's datagrams come back to.
    QUdpSocket probe;
    probe.connectToHost(serverAddress, quint16(remotePort));
    const QHostAddress local = probe.localAddress();
    if (probe.state() != QAbstractSocket::ConnectedState || local.isNull()) {
        state = StateCode::Closed;
        fail(ErrorCode::NetworkUnreachable,
            QStringLiteral("No route to ") + serverAddress.toString() + QStringLiteral(": ")
                + probe.errorString());
        return;
    }

    // A fresh socket each time: one that failed to bind keeps its address family, and the next
    // server may be of the other one.
    renewSocket();
    if (!bindAddress.isNull() && bindAddress.protocol() != serverAddress.protocol()) {
        state = StateCode::Closed;
        fail(ErrorCode::AddressNotAvailable,
            QStringLiteral("Cannot reach ") + serverAddress.toString() + QStringLiteral(" from ")
                + bindAddress.toString() + QStringLiteral(": another address family"));
        return;
    }
    QHostAddress tried;
    const bool bound = bindLocalPort(serverAddress, local, &tried);
    if (!bound) {
        const QAbstractSocket::SocketError error = socket->error();
        const QString reason = socket->errorString();
        socket->abort();
        state = StateCode::Closed;
        if (error == QAbstractSocket::AddressInUseError)
            fail(ErrorCode::AddressInUse,
                QStringLiteral("Address in use: port ") + QString::number(localPort)
                    + QStringLiteral(" on ") + tried.toString()
                    + QStringLiteral(" is taken by another program"));
        else
            fail(codeOf(error),
                QStringLiteral("Cannot use local port ") + QString::number(localPort)
                    + QStringLiteral(" on ") + tried.toString() + QStringLiteral(": ") + reason);
        return;
    }
    socket->setSocketOption(
        QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(kReceiveBufferBytes));
    server = serverAddress;
    // Sends leave from the bound address when there is one.
    ownSource = bindAddress.isNull() ? local : bindAddress;
    ownKey = SenderKey::of(ownSource, quint16(localPort));
    state = StateCode::Open;
    if (senderFilter)
        senderFilter->serverOpened(server, quint16(remotePort));
    Q_EMIT opened();
}

bool UdpEndpoint::bindLocalPort(
    const QHostAddress &serverAddress, const QHostAddress &local, QHostAddress *tried)
{
    if (!bindAddress.isNull()) {
        // Only the address asked for: a fallback would take the port from the program that the
        // address was left free for.
        *tried = bindAddress;
        return socket->bind(bindAddress, quint16(localPort), QAbstractSocket::DontShareAddress);
    }
    // Every address, so that frames sent to any address of this machine arrive. Never shared:
    // another program's port must be an error, not a silent split of the stream.
    *tried = serverAddress.protocol() == QAbstractSocket::IPv6Protocol
        ? QHostAddress(QHostAddress::AnyIPv6)
        : QHostAddress(QHostAddress::AnyIPv4);
    if (socket->bind(*tried, quint16(localPort), QAbstractSocket::DontShareAddress))
        return true;
    if (socket->error() != QAbstractSocket::AddressInUseError)
        return false;
    // The port is held on some address of this machine, typically by a server on another
    // loopback address; the address that routes to the server may still be free.
    renewSocket();
    *tried = local;
    return socket->bind(local, quint16(localPort), QAbstractSocket::DontShareAddress);
}

void UdpEndpoint::renewSocket()
{
    stopReader();
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        // It may be the sender of the signal being handled now.
        socket->deleteLater();
    }
    socket = new QUdpSocket(this);
    connect(socket, &QUdpSocket::readyRead, this, &UdpEndpoint::handleReadyRead);
    connect(socket, &QUdpSocket::errorOccurred, this, &UdpEndpoint::handleSocketError);
}

bool UdpEndpoint::accepts(const QHostAddress &sender, quint16 senderPort, QByteArrayView datagram)
{
    // Nobody else can send from this port on the address this endpoint sends from: it is the
    // endpoint's own datagram, such as a heartbeat to a server typed as this machine's address.
    if (senderPort == quint16(localPort)
        && sender.isEqual(ownSource, QHostAddress::TolerantConversion)) {
        ++own;
        return false;
    }
    return !senderFilter || senderFilter->accepts(sender, senderPort, datagram);
}

void UdpEndpoint::handleReadyRead()
{
    // A handler that lets events run (a nested event loop) must not start a second pass inside
    // this one; the outer pass goes on reading.
    if (dispatching)
        return;
    // Left unread, this readyRead is the socket's last until a read: Qt waits on it no more,
    // and the reader's thread takes over, this datagram first. A reader that handed the reading
    // back reads again once the taker can take the datagram there, asked now, when the one
    // before has had its time to leave.
    if (directTaker && state == StateCode::Open) {
        if (!reader.isRunning()) {
            startReader();
            if (reader.isRunning())
                return;
        } else if (directTaker->wantsDirect()) {
            reader.resume();
            return;
        }
    }
    dispatching = true;
    const quint64 thisAttempt = attempt;
    const int delivered = readBatch(thisAttempt);
    dispatching = false;
    endBatch(delivered, thisAttempt);
}

int UdpEndpoint::readBatch(quint64 thisAttempt)
{
    int delivered = 0;
    // Bounded: what is left waits for the next pass of the event loop, where the socket reports
    // itself readable again.
    for (int i = 0; i < kBatchSize; ++i) {
        if (attempt != thisAttempt || state != StateCode::Open)
            break;
        // readyRead stands for one datagram; asking first would put a system call between the
        // datagram and its relay. A readyRead with nothing behind it fails the read harmlessly.
        if (i > 0 && !socket->hasPendingDatagrams())
            break;
        // Read straight into the place's buffer: it keeps room for the largest datagram, so
        // neither a copy nor an allocation follows once it has grown.
        QByteArray &buffer = batchBuffers[std::size_t(delivered)];
        buffer.resize(kLargestDatagram);
        const qint64 size
            = socket->readDatagram(buffer.data(), buffer.size(), &lastSender, &lastSenderPort);
        if (size < 0)
            break;
        buffer.resize(size);
        if (!accepts(lastSender, lastSenderPort, QByteArrayView(buffer.constData(), size)))
            continue;
        ++delivered;
        pending = buffer;
        Q_EMIT DataArrival(qint32(size));
        pending.clear();
    }
    return delivered;
}

void UdpEndpoint::endBatch(int delivered, quint64 thisAttempt)
{
    if (delivered > 0 && attempt == thisAttempt)
        Q_EMIT batchEnded();
}

void UdpEndpoint::handleSocketError()
{
    // A full send buffer loses one heartbeat; the next one follows within a second.
    if (socket->error() == QAbstractSocket::TemporaryError || state != StateCode::Open)
        return;
    state = StateCode::Failed;
    fail(codeOf(socket->error()), socket->errorString());
}

void UdpEndpoint::fail(ErrorCode code, const QString &description)
{
    // One report per attempt; the report's handler closes the endpoint.
    if (errorReported)
        return;
    errorReported = true;
    // Reported from the event loop, never from inside Connect or a socket signal, so the
    // handler may show a modal box and close the endpoint.
    const quint64 thisAttempt = attempt;
    QMetaObject::invokeMethod(
        this,
        [this, thisAttempt, code, description] {
            if (thisAttempt == attempt)
                Q_EMIT Error(code, description);
        },
        Qt::QueuedConnection);
}

void UdpEndpoint::setDirectTaker(DirectTaker *taker)
{
    stopReader();
    directTaker = taker;
}

void UdpEndpoint::startReader()
{
    reader.start(
        socket->socketDescriptor(), [this](QByteArrayView datagram, const SenderKey &sender) {
            return readDirect(datagram, sender);
        });
}

void UdpEndpoint::stopReader()
{
    reader.stop();
    const std::lock_guard lock(handOverMutex);
    handedOver.clear();
    handedOverCount = 0;
    handedBack = false;
}

bool UdpEndpoint::readDirect(QByteArrayView datagram, const SenderKey &sender)
{
    if (sender == ownKey) {
        ++own;
        return true;
    }
    // Offered even while earlier ones wait for the event loop: the taker keeps each of its
    // places in order (a declined datagram has paused the reading until the event loop is done).
    const DirectTaker::Taken taken = directTaker->takeDirect(datagram, sender);
    if (taken.whole) {
        direct.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    // The rest for the event loop; declined outright, the socket goes back to it too.
    const bool keepReading = taken.mark != 0;
    {
        const std::lock_guard lock(handOverMutex);
        handedOver.push_back({datagram.toByteArray(), sender, taken.mark});
        handedOverCount.fetch_add(1, std::memory_order_release);
        handedBack = handedBack || !keepReading;
    }
    QMetaObject::invokeMethod(this, &UdpEndpoint::deliverHandedOver, Qt::QueuedConnection);
    return keepReading;
}

// What the reader handed over, delivered as handleReadyRead delivers what it reads; then the
// socket is read here, which has Qt wait on it again.
void UdpEndpoint::deliverHandedOver()
{
    // Inside a pass already (a handler running a nested event loop): after it.
    if (dispatching) {
        QMetaObject::invokeMethod(this, &UdpEndpoint::deliverHandedOver, Qt::QueuedConnection);
        return;
    }
    dispatching = true;
    const quint64 thisAttempt = attempt;
    int delivered = 0;
    bool readHere = false;
    for (;;) {
        HandedOver next;
        {
            const std::lock_guard lock(handOverMutex);
            readHere = std::exchange(handedBack, false) || readHere;
            if (handedOver.empty())
                break;
            next = std::move(handedOver.front());
            handedOver.pop_front();
        }
        if (attempt == thisAttempt && state == StateCode::Open) {
            lastSender = next.sender.hostAddress();
            lastSenderPort = next.sender.port;
            if (accepts(lastSender, lastSenderPort, next.datagram)) {
                ++delivered;
                pending = next.datagram;
                handingOver = true;
                handingOverMark = next.mark;
                Q_EMIT DataArrival(qint32(next.datagram.size()));
                handingOver = false;
                handingOverMark = 0;
                pending.clear();
            }
        }
        handedOverCount.fetch_sub(1, std::memory_order_acq_rel);
    }
    // Only a reading handed back by this reader: a call left over from before a Close finds
    // none.
    if (readHere && attempt == thisAttempt)
        delivered += readBatch(thisAttempt);
    dispatching = false;
    endBatch(delivered, thisAttempt);
}
