// CheckedEnum reads an enum field FFmpeg may have filled with any int.
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "runtime/CheckedEnum.h"

using namespace vantelo;

TEST(CheckedEnum, KeepsValuesOfTheEnumerationAndReplacesOthers)
{
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    ASSERT_NE(ctx, nullptr);
    ctx->chroma_sample_location = AVCHROMA_LOC_TOPLEFT;
    EXPECT_EQ(CheckedEnum(ctx->chroma_sample_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED),
              AVCHROMA_LOC_TOPLEFT);

    // What FFmpeg 5.1's H.264 reader stores for a stream that says 32 (fuzzing found it).
    for (int raw : {33, int(AVCHROMA_LOC_NB), -1}) {
        std::memcpy(&ctx->chroma_sample_location, &raw, sizeof raw);
        EXPECT_EQ(CheckedEnum(ctx->chroma_sample_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED),
                  AVCHROMA_LOC_UNSPECIFIED)
            << raw;
    }
    avcodec_free_context(&ctx);
}
