// Replays every stored input of one fuzz target through its entry point, in
// the normal test suite: the crash inputs kept in fuzz/regressions/<target>/
// and the small fixtures in fuzz/seeds/<target>/ (VANTELO_REPLAY_DIRS, colon-
// separated; a folder that does not exist holds nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> StoredInputs()
{
    std::vector<std::filesystem::path> files;
    std::stringstream dirs(VANTELO_REPLAY_DIRS);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// One test per target: FuzzReplay.<target> (VANTELO_REPLAY_TARGET).
TEST(FuzzReplay, VANTELO_REPLAY_TARGET)
{
    if (LLVMFuzzerInitialize) {
        int argc = 0;
        char** argv = nullptr;
        LLVMFuzzerInitialize(&argc, &argv);
    }
    const auto files = StoredInputs();
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
    // The empty input too: every target must take it.
    static const uint8_t none = 0;
    EXPECT_EQ(LLVMFuzzerTestOneInput(&none, 0), 0);
    RecordProperty("inputs", static_cast<int>(files.size()));
}
