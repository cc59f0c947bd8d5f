// Loopback servers that misbehave, for the tests of inputs that never end:
// SilentServer takes every connection and never answers; DroppingServer
// answers 200 with a length it never delivers: it sends the first part of a
// body, then closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantelo::test {

class LoopbackListener {
public:
    LoopbackListener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(fd_, 8) == 0)
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listening_ = fd_;
    }
    virtual ~LoopbackListener() { Close(); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int Connections() const { return connections_.load(); }
    // Ends the listener and every connection (a faulty client then sees a reset).
    void Close()
    {
        {
            std::lock_guard g(lock_);
            if (fd_ >= 0) {
                shutdown(fd_, SHUT_RDWR);
                close(fd_);
                fd_ = -1;
            }
            for (int c : open_) {
                shutdown(c, SHUT_RDWR);
                close(c);
            }
            open_.clear();
        }
        if (accept_.joinable())
            accept_.join();
    }

protected:
    // Starts accepting; `serve` runs on the accepting thread for each connection.
    void Start(void (*serve)(LoopbackListener*, int))
    {
        accept_ = std::thread([this, serve] {
            for (;;) {
                const int c = accept(listening_, nullptr, nullptr);
                if (c < 0)
                    return;
                {
                    std::lock_guard g(lock_);
                    open_.push_back(c);
                }
                connections_++;
                serve(this, c);
            }
        });
    }
    void Forget(int c)
    {
        std::lock_guard g(lock_);
        for (auto it = open_.begin(); it != open_.end(); ++it)
            if (*it == c) {
                open_.erase(it);
                close(c);
                return;
            }
    }

public:
    std::string body;  // DroppingServer: what it claims to send

private:
    int fd_ = -1;         // lock_
    int listening_ = -1;  // the accepting thread's copy (accept fails once fd_ is shut down)
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::mutex lock_;
    std::vector<int> open_;  // lock_
    std::thread accept_;
};

class SilentServer final : public LoopbackListener {
public:
    SilentServer() { Start([](LoopbackListener*, int) {}); }
    ~SilentServer() override { Close(); }
};

class DroppingServer final : public LoopbackListener {
public:
    explicit DroppingServer(std::string content)
    {
        body = std::move(content);
        Start([](LoopbackListener* self, int c) {
            char request[4096];
            (void)!recv(c, request, sizeof request, 0);
            const std::string& b = self->body;
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(b.size()) +
                                     "\r\nConnection: close\r\n\r\n";
            (void)!send(c, head.data(), head.size(), MSG_NOSIGNAL);
            (void)!send(c, b.data(), b.size() / 4, MSG_NOSIGNAL);
            static_cast<DroppingServer*>(self)->Forget(c);
        });
    }
    ~DroppingServer() override { Close(); }
};

}  // namespace vantelo::test
