// The yardstick for the sharing benchmark: a plain TCP copy of a file into a
// file, over loopback, with no encryption, framing or hashing.
// Usage: lan_tcp_copy SOURCE DEST; prints the seconds taken.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Sends the source over a loopback socket from the main thread while a second thread accepts the
// connection and writes the destination. The clock starts once the listener is ready and stops
// after that thread is joined, so connecting and the final fsync both count.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: lan_tcp_copy SOURCE DEST\n");
        return 64;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port is left at zero, so the kernel picks a free one and getsockname writes it back into
    // addr for the connect below.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 1;
    const auto start = std::chrono::steady_clock::now();
    std::thread receiver([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char> buf(256 * 1024);
        ssize_t n;
        while ((n = ::read(c, buf.data(), buf.size())) > 0)
            if (::write(out, buf.data(), size_t(n)) != n)
                break;
        ::fsync(out);
        ::close(out);
        ::close(c);
    });
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0)
        return 1;
    const int in = ::open(argv[1], O_RDONLY);
    std::vector<char> buf(256 * 1024);
    ssize_t n;
    // A write may take fewer bytes than offered: if 100000 of 262144 go out, the next one starts
    // at 100000 with 162144 left.
    while ((n = ::read(in, buf.data(), buf.size())) > 0)
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(s, buf.data() + done, size_t(n - done));
            if (w <= 0)
                return 1;
            done += w;
        }
    ::close(in);
    ::shutdown(s, SHUT_WR);
    // The shutdown above ends the receiver's read loop; with the socket still open for writing,
    // this join would never return.
    receiver.join();
    ::close(s);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", secs);
    return 0;
}
