// The least a datagram-to-line relay can do, written for the comparison with none of Vexilo's
// code: a blocking receive and a write, nothing else. What it costs per datagram is the floor
// that the wake-up itself sets on this machine.
//   plainudprelay PORT DEVICE   datagrams to 127.0.0.1:PORT, written to DEVICE
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return 1;
    const int line = ::open(argv[2], O_WRONLY | O_NOCTTY);
    if (line < 0)
        return 1;
    static char buffer[65536];
    for (;;) {
        const ssize_t size = ::recv(socket, buffer, sizeof buffer, 0);
        if (size > 0 && ::write(line, buffer, size_t(size)) < 0)
            return 1;
    }
}
