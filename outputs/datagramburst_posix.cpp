#include "outputs/datagramburst.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/uio.h>

DatagramBurst::Result DatagramBurst::send(
    qintptr descriptor, const QList<NetPacket> &packets, qsizetype from, qsizetype to)
{
    Result result;
#ifdef UDP_SEGMENT
    // The packets stay where they are: the system joins the pieces, then cuts at the size.
    iovec pieces[kMostPackets];
    const qsizetype count = qMin(to - from, kMostPackets);
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray &bytes = packets[from + i].bytes;
        pieces[i].iov_base = const_cast<char *>(bytes.constData());
        pieces[i].iov_len = size_t(bytes.size());
    }
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(quint16))] = {};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = size_t(count);
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *segment = CMSG_FIRSTHDR(&message);
    segment->cmsg_level = IPPROTO_UDP;
    segment->cmsg_type = UDP_SEGMENT;
    segment->cmsg_len = CMSG_LEN(sizeof(quint16));
    const auto size = quint16(packets[from].bytes.size());
    std::memcpy(CMSG_DATA(segment), &size, sizeof size);
    const ssize_t sent = ::sendmsg(int(descriptor), &message, MSG_DONTWAIT);
    if (sent >= 0) {
        result.outcome = Outcome::Sent;
        result.bytes = sent;
        return result;
    }
    // A kernel, device or route that cannot cut (too old, no checksum offload, a size beyond
    // the path's MTU) says so with these; anything else is the datagrams' own failure.
    const int error = errno;
    if (error == EINVAL || error == EIO || error == ENOPROTOOPT || error == EOPNOTSUPP)
        return result;
    result.outcome = Outcome::Failed;
    result.error = QString::fromLocal8Bit(std::strerror(error));
#else
    Q_UNUSED(descriptor);
    Q_UNUSED(packets);
    Q_UNUSED(from);
    Q_UNUSED(to);
#endif
    return result;
}
