// A small HTTP/1.1 file server on 127.0.0.1 for the tests of the program's own
// inputs: GET with byte ranges (206 and Content-Range), 404 for any other
// path, one thread per connection, every response closes its connection.
// With `ranges` false it answers 200 with no length and ignores ranges (an
// unseekable source).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantelo::testhttp {

// Serves byte strings from a path map over real loopback sockets, so that tests can read HTTP
// sources without a network. The constructor binds a free port and starts the accept thread, which
// gives each connection its own worker; a worker reads one request, copies the body out of the
// map, sends one response and closes. FLock guards the map, the open sockets and the worker list,
// which the accept thread, the workers and the test's thread share. The destructor stops the
// accept thread first and joins the workers last.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(bool ranges = true) : FRanges(ranges)
    {
        FListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port; getsockname below reads back which one, for
        // Url().
        a.sin_port = 0;
        const int one = 1;
        setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(FListen, 16) != 0)
            return;
        socklen_t len = sizeof a;
        getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
        // Started in the body, when the lock, the map and the lists that the thread uses are
        // already constructed. After a failed bind or listen there is no thread and FPort stays 0.
        FAccept = std::thread([this] { AcceptLoop(); });
    }

    ~LoopbackHttpServer()
    {
        FStop = true;
        // Wakes the accept call that the thread may be blocked in; the join below depends on it.
        shutdown(FListen, SHUT_RDWR);
        close(FListen);
        if (FAccept.joinable())
            FAccept.join();
        // The accept thread has ended, so no worker can be added now. The workers are swapped out
        // and joined without FLock, because Handle takes that lock before it closes its socket;
        // joining under the lock would deadlock.
        std::vector<std::thread> workers;
        {
            std::lock_guard g(FLock);
            for (int fd : FOpen)
                shutdown(fd, SHUT_RDWR);
            workers.swap(FWorkers);
        }
        for (auto& t : workers)
            t.join();
    }

    void Serve(const std::string& path, std::string body)
    {
        std::lock_guard g(FLock);
        FFiles[path] = std::move(body);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(FPort) + path; }
    int Requests() const { return FRequests.load(); }

private:
    void AcceptLoop()
    {
        while (!FStop) {
            const int fd = accept(FListen, nullptr, nullptr);
            if (fd < 0)
                return;
            std::lock_guard g(FLock);
            FOpen.push_back(fd);
            FWorkers.emplace_back([this, fd] { Handle(fd); });
        }
    }

    void Handle(int fd)
    {
        std::string request;
        char buf[4096];
        // A request can arrive in pieces, so reading goes on to the blank line that ends the
        // headers, or until about 64 KiB.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            request.append(buf, static_cast<size_t>(n));
        }
        ++FRequests;
        std::string path;
        // For "GET /clip.mp4 HTTP/1.1" the second space is at 13, so 13 - 4 = 9 characters are
        // taken: "/clip.mp4".
        if (request.rfind("GET ", 0) == 0)
            path = request.substr(4, request.find(' ', 4) - 4);
        std::string body;
        bool found = false;
        {
            // The body is copied so that a slow send does not hold the lock.
            std::lock_guard g(FLock);
            auto it = FFiles.find(path);
            if (it != FFiles.end()) {
                body = it->second;
                found = true;
            }
        }
        std::string head;
        std::string out;
        if (!found) {
            out = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else if (!FRanges) {
            out = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + body;
        } else {
            size_t from = 0, to = body.size();
            bool partial = false;
            const size_t r = request.find("Range: bytes=");
            if (r != std::string::npos) {
                // 13 is the length of "Range: bytes=".
                const size_t s = r + 13;
                from = std::stoull(request.substr(s));
                const size_t dash = request.find('-', s);
                // `to` is exclusive, the header's last byte inclusive: "bytes=100-199" gives from
                // 100 and to 200, hence a length of 100. "bytes=100-" has no digit after the dash
                // and runs to the end of the body.
                if (dash != std::string::npos && request[dash + 1] >= '0' && request[dash + 1] <= '9')
                    to = std::min(to, static_cast<size_t>(std::stoull(request.substr(dash + 1))) + 1);
                partial = true;
            }
            if (from > body.size()) {
                out = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(body.size()) +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            } else {
                out = std::string(partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n") +
                      "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                      std::to_string(to - from) + "\r\n";
                if (partial)
                    out += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + "/" +
                           std::to_string(body.size()) + "\r\n";
                out += "Connection: close\r\n\r\n" + body.substr(from, to - from);
            }
        }
        for (size_t sent = 0; sent < out.size();) {
            // MSG_NOSIGNAL turns a client that hung up into an error return; a SIGPIPE would end
            // the test process.
            const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        std::lock_guard g(FLock);
        // Closing and erasing under one lock keeps the destructor from shutting down a descriptor
        // number that has since been reused.
        close(fd);
        FOpen.erase(std::remove(FOpen.begin(), FOpen.end(), fd), FOpen.end());
    }

    bool FRanges;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FRequests{0};
    std::thread FAccept;
    std::mutex FLock;
    std::map<std::string, std::string> FFiles;  // FLock
    std::vector<int> FOpen;                     // FLock
    std::vector<std::thread> FWorkers;          // FLock
};

}  // namespace vantelo::testhttp
