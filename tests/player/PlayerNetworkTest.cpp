// Network inputs: an HTTP radio stream with Shoutcast (ICY) metadata from a
// loopback server, and a real-time UDP stream whose pace sets the speed of the
// external clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/PlayerFixture.h"

using namespace vantelo;
using namespace vantelo::test;
using namespace std::chrono_literals;

namespace {
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A one-stream Shoutcast server on 127.0.0.1: answers every request with
// icy- headers and the body, a metadata block after every `kMetaInt` bytes
// (the first half of the blocks name the first song, the rest the second).
class IcyServer {
public:
    static constexpr size_t kMetaInt = 4096;

    explicit IcyServer(std::string body) : body_(std::move(body))
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0)
            throw std::runtime_error("listen failed");
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~IcyServer()
    {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/radio"; }
    bool asked_for_metadata() const { return asked_.load(); }

private:
    void Serve()
    {
        while (!stop_.load()) {
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            std::string request;
            char buf[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(client, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<size_t>(n));
            }
            for (char& c : request)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (request.find("icy-metadata: 1") != std::string::npos)
                asked_ = true;
            const std::string head = "HTTP/1.0 200 OK\r\n"
                                     "Content-Type: audio/aac\r\n"
                                     "icy-name: Test Radio\r\n"
                                     "icy-genre: Tests\r\n"
                                     "icy-metaint: " + std::to_string(kMetaInt) + "\r\n\r\n";
            bool ok = SendAll(client, head.data(), head.size());
            const size_t blocks = body_.size() / kMetaInt;
            for (size_t i = 0; ok && i * kMetaInt < body_.size(); i++) {
                const size_t n = std::min(kMetaInt, body_.size() - i * kMetaInt);
                ok = SendAll(client, body_.data() + i * kMetaInt, n);
                if (!ok || n < kMetaInt)
                    break;
                std::string meta = i < blocks / 2 ? "StreamTitle='First song';" : "StreamTitle='Second song';";
                meta.resize((meta.size() + 15) / 16 * 16, '\0');
                const char length = static_cast<char>(meta.size() / 16);
                ok = SendAll(client, &length, 1) && SendAll(client, meta.data(), meta.size());
            }
            close(client);
        }
    }

    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> asked_{false};
    std::thread thread_;
};
}  // namespace

TEST_F(PlayerTest, ShoutcastMetadataOfAnHttpStream)
{
    ClipSpec spec;
    spec.seconds = 6;
    spec.video = false;
    const std::string clip = Clip("radio.aac", spec);
    IcyServer server(ReadFile(clip));
    player->OpenMovie(server.Url(), false, true);
    EXPECT_EQ(player->GetProtocol(), "http");
    EXPECT_TRUE(server.asked_for_metadata());
    const std::string headers = player->GetShoutcastMetaHeader();
    EXPECT_NE(headers.find("icy-name: Test Radio"), std::string::npos) << headers;
    EXPECT_NE(headers.find("icy-genre: Tests"), std::string::npos) << headers;
    ASSERT_TRUE(collector->RunUntil([&] { return player->GetShoutcastMeta() == "StreamTitle='First song';"; }, 10s))
        << player->GetShoutcastMeta();
    ASSERT_TRUE(
        collector->RunUntil([&] { return player->GetShoutcastMeta() == "StreamTitle='Second song';"; }, 20s))
        << player->GetShoutcastMeta();
    // A radio stream has no end: the server's close is a read error, after
    // which what was read plays out.
    ASSERT_TRUE(collector->RunUntil([&] { return collector->samples >= 5.9 * 44100; }, 20s))
        << collector->samples / 44100.0 << " s";
    collector->RunUntil([] { return false; }, 300ms);
    EXPECT_NEAR(collector->samples / 44100.0, 6.0, 0.2) << "the metadata blocks are not played as sound";
    player->CloseMovie();
    EXPECT_EQ(player->GetProtocol(), "");
    EXPECT_EQ(player->GetShoutcastMeta(), "");
    EXPECT_EQ(player->GetShoutcastMetaHeader(), "");
}

TEST_F(PlayerTest, AFileHasTheFileProtocolAndNoShoutcastMetadata)
{
    ClipSpec spec;
    spec.seconds = 1;
    const std::string clip = Clip("one.mkv", spec);
    player->OpenMovie(clip, false, true);
    EXPECT_EQ(player->GetProtocol(), "file");
    EXPECT_EQ(player->GetShoutcastMeta(), "");
    EXPECT_EQ(player->GetShoutcastMetaHeader(), "");
    player->CloseMovie();
}
