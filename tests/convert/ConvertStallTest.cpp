// Inputs that never deliver: a server that takes the connection and never
// answers, a named pipe with no writer, a pipe whose writer goes silent after
// a header. Stop and the destructor end such a run within a second, and a
// second conversion in the same process goes on meanwhile.
#include "ConvertTestUtil.h"
#include "common/StallServers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

using namespace vantelo;
using namespace vantelo::testmedia;
using Clock = std::chrono::steady_clock;

namespace {

enum class Input { SilentHttp, FifoNoWriter, FifoSilentWriter };
enum class Ending { Stop, Destroy };

struct Case {
    const char* name;
    Input input;
    Ending ending;
};

// A conversion that keeps going for a while: its progress shows whether it
// was held up.
struct Busy {
    InlineDispatcher d;
    TAVConverter c{&d};
    std::atomic<int> steps{0};
    explicit Busy(const std::string& out)
    {
        c.InputFiles.Add("testsrc2=size=160x120:rate=25:duration=120");
        c.ConvertOptions.InputFormats.Add("lavfi");
        c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
        c.ConvertOptions.Synchronous = true;
        c.OutputFiles.Add(out);
        c.OnProgress = [this](TAVConverter*) { steps++; };
        c.Convert();
    }
    bool WaitSteps(int n)
    {
        const auto until = Clock::now() + std::chrono::seconds(20);
        const int target = steps + n;
        while (steps < target && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return steps >= target;
    }
};

}  // namespace

TEST(ConvertStall, StoppedOrDestroyedWithinASecondWhileAnotherRunGoesOn)
{
    const Case cases[] = {
        {"silent server, Stop", Input::SilentHttp, Ending::Stop},
        {"silent server, destructor", Input::SilentHttp, Ending::Destroy},
        {"pipe without writer, Stop", Input::FifoNoWriter, Ending::Stop},
        {"pipe without writer, destructor", Input::FifoNoWriter, Ending::Destroy},
        {"pipe whose writer went silent, Stop", Input::FifoSilentWriter, Ending::Stop},
    };
    TempDir dir;
    MakeClip(dir / "head.ts", {"testsrc2=size=160x120:rate=25:duration=1"}, {.videoCodec = "mpeg2video"});
    std::string head;
    {
        std::ifstream in(dir / "head.ts", std::ios::binary);
        head.assign(std::istreambuf_iterator<char>(in), {});
    }
    head.resize(head.size() / 3);  // the first third: streams known, then nothing more

    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ++n;
        vantelo::test::SilentServer server;
        const std::string fifo = dir / ("in" + std::to_string(n) + ".ts");
        int writer = -1;
        std::string url = server.Url("/clip.ts");
        if (k.input != Input::SilentHttp) {
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            url = fifo;
        }

        Busy busy(dir / ("busy" + std::to_string(n) + ".avi"));
        ASSERT_TRUE(busy.WaitSteps(5));

        auto stalled = std::make_unique<TAVConverter>(&busy.d);
        std::atomic<bool> stoppedEvent{false}, errorEvent{false};
        stalled->ConvertOptions.Synchronous = true;
        stalled->OnStopped = [&](TAVConverter*) { stoppedEvent = true; };
        stalled->OnError = [&](TAVConverter*, const std::string&, const std::string&, bool& handled) {
            handled = true;
            errorEvent = true;
        };
        stalled->InputFiles.Add(url);
        if (k.input == Input::FifoSilentWriter)
            stalled->ConvertOptions.InputOptions.Add("probesize=32");  // reach the main loop's reads
        stalled->OutputFiles.Add(dir / ("stalled" + std::to_string(n) + ".avi"));
        stalled->Convert();
        if (k.input == Input::FifoSilentWriter) {
            // The writer comes once the reader waits, hands over a header, then stays silent.
            for (int i = 0; i < 2000 && writer < 0; ++i) {
                writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_GE(writer, 0);
            ASSERT_EQ(::write(writer, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        }

        // The other run goes on while this one waits for its input.
        EXPECT_TRUE(busy.WaitSteps(25)) << "a run waiting for its input held up another";
        EXPECT_NE(stalled->State(), csNone) << "the input did not stall";

        const auto t0 = Clock::now();
        bool ended;
        if (k.ending == Ending::Stop) {
            stalled->Stop();
            ended = stalled->WaitFor(std::chrono::milliseconds(1000));
            if (ended)
                stalled.reset();
        } else {
            // The destroyer's own flag: the pointer itself is the destroyer's
            // until it has joined.
            std::atomic<bool> gone{false};
            std::thread destroyer([&] {
                stalled.reset();
                gone = true;
            });
            const auto until = t0 + std::chrono::milliseconds(1000);
            while (!gone && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ended = gone;
            if (!ended) {  // unstick the faulty run so the test can end
                server.Close();
                if (writer < 0 && k.input != Input::SilentHttp)
                    writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    {
                    ::close(writer);
                    writer = -1;
                }
            }
            destroyer.join();
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        EXPECT_TRUE(ended) << "took " << took << " ms";
        if (!ended) {
            server.Close();
            if (writer >= 0)
                {
                    ::close(writer);
                    writer = -1;
                }
            stalled->WaitFor(std::chrono::seconds(30));
            stalled.reset();
        }
        if (k.ending == Ending::Stop) {
            EXPECT_TRUE(stoppedEvent.load() && !errorEvent.load()) << "a stopped run is reported as stopped";
        }
        if (writer >= 0)
            ::close(writer);

        // The other run is still going, and stops as usual.
        EXPECT_NE(busy.c.State(), csNone);
        busy.c.Stop();
        EXPECT_TRUE(busy.c.WaitFor(std::chrono::seconds(30)));
    }
}
