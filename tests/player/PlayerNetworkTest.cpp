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

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include "runtime/FFmpegPtr.h"
#include "support/PlayerFixture.h"

using namespace vantelo;
using namespace vantelo::test;
using namespace std::chrono_literals;

namespace {
// A path that can't be opened gives an empty string and no error, because the iterators of a
// failed stream compare equal at once.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// send() may take only part of what it is offered, so the loop moves on by what was taken until
// nothing is left. MSG_NOSIGNAL turns a client that has gone away into a false result; without it
// the SIGPIPE would end the whole test process.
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
        // Port 0 lets the kernel pick a free port; getsockname() below reads back which one, for
        // Url().
        addr.sin_port = 0;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0)
            throw std::runtime_error("listen failed");
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, when the socket is already listening and port_ is known. A client may
        // connect as soon as the constructor returns and waits in the backlog until Serve()
        // accepts it.
        thread_ = std::thread([this] { Serve(); });
    }
    ~IcyServer()
    {
        stop_ = true;
        // Serve() is normally blocked in accept(). On Linux, shutting the listening socket down
        // makes that call fail, so the thread returns and join() can finish; close() alone would
        // not wake it.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/radio"; }
    bool asked_for_metadata() const { return asked_.load(); }

private:
    void Serve()
    {
        // Clients are served one after another on this thread. The reply carries no
        // Content-Length, so closing the connection is what tells the client that the body is
        // over.
        while (!stop_.load()) {
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            std::string request;
            char buf[1024];
            // The request can arrive in several pieces; the blank line ends its headers.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(client, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<size_t>(n));
            }
            // HTTP header names are case-insensitive, so the request is lowered before the search.
            for (char& c : request)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Set before the reply goes out, so a client that has seen the response headers can
            // count on the flag being up to date.
            if (request.find("icy-metadata: 1") != std::string::npos)
                asked_ = true;
            const std::string head = "HTTP/1.0 200 OK\r\n"
                                     "Content-Type: audio/aac\r\n"
                                     "icy-name: Test Radio\r\n"
                                     "icy-genre: Tests\r\n"
                                     "icy-metaint: " + std::to_string(kMetaInt) + "\r\n\r\n";
            bool ok = SendAll(client, head.data(), head.size());
            // Counts only full pieces. A body of 41060 bytes has 10: blocks 0 to 4 name the first
            // song, 5 to 9 the second, and the last 100 bytes get no block.
            const size_t blocks = body_.size() / kMetaInt;
            for (size_t i = 0; ok && i * kMetaInt < body_.size(); i++) {
                const size_t n = std::min(kMetaInt, body_.size() - i * kMetaInt);
                ok = SendAll(client, body_.data() + i * kMetaInt, n);
                // Metadata is due only after a full kMetaInt bytes, so a shorter last piece ends
                // the body without one.
                if (!ok || n < kMetaInt)
                    break;
                std::string meta = i < blocks / 2 ? "StreamTitle='First song';" : "StreamTitle='Second song';";
                // The length byte counts units of 16 bytes, so the text is padded with zeros to a
                // multiple of 16. The first title has 25 characters: (25 + 15) / 16 * 16 = 32,
                // sent as length 2.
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
    // Both flags are shared between the test's thread and the server's thread, hence atomic.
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
    // The condition never holds, so this just keeps taking sound for 300 ms more. The wait above
    // proves only a lower bound; surplus sound must get its chance to arrive before the total is
    // checked.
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

namespace {
// Sends a clip as MPEG-TS over UDP to 127.0.0.1:port at `rate` times its
// own pace, until it ends or stop is set.
void SendOverUdp(const std::string& clip, int port, double rate, const std::atomic<bool>& stop)
{
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, clip.c_str(), nullptr, nullptr) < 0)
        return;
    InputFormatPtr input(in);
    avformat_find_stream_info(in, nullptr);
    AVFormatContext* raw = nullptr;
    // 1316 bytes are seven transport stream packets of 188 bytes, so no packet is split between
    // datagrams.
    const std::string url = "udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316";
    avformat_alloc_output_context2(&raw, nullptr, "mpegts", url.c_str());
    OutputFormatPtr out(raw);
    for (unsigned i = 0; i < in->nb_streams; i++) {
        AVStream* st = avformat_new_stream(out.get(), nullptr);
        avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar);
        // Only a hint: avformat_write_header() may replace it with the muxer's own time base. That
        // is why the packets are rescaled below to the value read from the output stream after the
        // header.
        st->time_base = in->streams[i]->time_base;
    }
    if (avio_open(&out->pb, url.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out.get(), nullptr) < 0)
        return;
    PacketPtr pkt = MakePacket();
    const int64_t started = av_gettime_relative();
    while (!stop.load() && av_read_frame(in, pkt.get()) >= 0) {
        const AVRational tb = in->streams[pkt->stream_index]->time_base;
        // Decoding time is used since packets are stored in that order. At rate 0.5 a packet
        // stamped 2 s leaves 4 s after the start; one without a time stamp leaves at once.
        const double at = pkt->dts == AV_NOPTS_VALUE ? 0 : pkt->dts * av_q2d(tb) / rate;
        // Sleeps in short steps so that a stop request is noticed within milliseconds, even when
        // the next packet is far off.
        while (!stop.load() && (av_gettime_relative() - started) / 1e6 < at)
            std::this_thread::sleep_for(2ms);
        av_packet_rescale_ts(pkt.get(), tb, out->streams[pkt->stream_index]->time_base);
        // Takes over the packet's reference and leaves the packet blank, ready for the next read
        // without an unref here.
        av_interleaved_write_frame(out.get(), pkt.get());
    }
    // The trailer flushes packets still held for interleaving, so it has to come before the output
    // is closed.
    av_write_trailer(out.get());
    avio_closep(&out->pb);
}

// Binds to port 0 to learn a free port, then closes the socket so that the player can bind the
// same number itself.
int FreeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}
}  // namespace

// With the external clock master, a real-time input's clock slows
// down while the packets come in slower than they play.
TEST_F(PlayerTest, ExternalClockOfARealTimeInputFollowsItsPace)
{
#if defined(VANTELO_TSAN)
    // FFmpeg's UDP reader thread ends through pthread_cancel inside the
    // library, which ThreadSanitizer cannot follow.
    GTEST_SKIP() << "udp:// under ThreadSanitizer";
#endif
    ClipSpec spec;
    spec.seconds = 8;
    const std::string clip = Clip("eight.mkv", spec);
    const int port = FreeUdpPort();
    // The sender holds references to this flag, the clip and the port, so it must be joined before
    // they go out of scope.
    std::atomic<bool> stop{false};
    std::thread sender([&] { SendOverUdp(clip, port, 0.5, stop); });
    player->SetClockType(clExternal);
    player->SetPresentPictures(true);
    // Half-speed packets: the opening would look at them for long. No
    // receiving thread of the UDP protocol's own: ThreadSanitizer cannot
    // follow a thread that an uninstrumented library starts and ends.
    player->SetOptions({"analyzeduration=500000", "fifo_size=0"});
    // The player shows the pictures itself here; the collector takes only the sound.
    collector->take_pictures = false;
    player->OpenMovie("udp://127.0.0.1:" + std::to_string(port), false, true);
    EXPECT_EQ(player->MasterSyncType(), clExternal);
    const bool slowed = collector->RunUntil([&] { return player->extclk.speed() < 0.99; }, 10s);
    // Read before CloseMovie(), while the input that set the pace is still open.
    const double speed = player->extclk.speed();
    player->CloseMovie();
    // At half pace the 8 s clip takes 16 s to send; the flag ends the sender early so that join()
    // returns soon.
    stop = true;
    sender.join();
    // Checked only after the join, and without ASSERT before it: leaving the test with the thread
    // still joinable would terminate the process.
    EXPECT_TRUE(slowed) << "speed " << speed;
    EXPECT_GE(speed, 0.9);
}

// The counterpart of the UDP test: same master clock and same picture handling, but a file as
// input.
TEST_F(PlayerTest, ExternalClockOfAFileKeepsItsSpeed)
{
    ClipSpec spec;
    spec.seconds = 2;
    const std::string clip = Clip("two.mkv", spec);
    player->SetClockType(clExternal);
    player->SetPresentPictures(true);
    collector->take_pictures = false;
    player->OpenMovie(clip, false, true);
    collector->RunUntil([] { return false; }, 1s);
    // Compared exactly, since the speed must not have been adjusted at all during the second of
    // playback.
    EXPECT_EQ(player->extclk.speed(), 1.0) << "not a real-time input";
    player->CloseMovie();
}
