// The password exchange against the published P-256 vectors, and what it
// does with a wrong password or a share that is not a point.
#include "lan/TSpake2.h"

#include <gtest/gtest.h>

using namespace vantelo::lan;

namespace {

// The fields except the two names are hex text: the password scalar w, the secret scalars x and y,
// the shares pA and pB, the shared key and the two confirmations.
struct Vector {
    const char *idA, *idB, *w, *x, *y, *pA, *pB, *ke, *cA, *cB;
};

// A share is an uncompressed point of 65 bytes: 04, then 32 bytes each for X and Y, so 130 hex
// digits. The second vector has an empty first name, which still has to enter the computation
// correctly.
const Vector kVectors[] = {
    {"server", "client", "2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f",
     "43dd0fd7215bdcb482879fca3220c6a968e66d70b1356cac18bb26c84a78d729",
     "dcb60106f276b02606d8ef0a328c02e4b629f84f89786af5befb0bc75b6e66be",
     "04a56fa807caaa53a4d28dbb9853b9815c61a411118a6fe516a8798434751470f9010153ac33d0d5f2047ffdb1a3e42c9b4e6be662766e1"
     "eeb4116988ede5f912c",
     "0406557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686c83d1852abfa8ed6e4a1155cf8f1543"
     "ceca528afb591a1e0b7",
     "0e0672dc86f8e45565d338b0540abe69", "58ad4aa88e0b60d5061eb6b5dd93e80d9c4f00d127c65b3b35b1b5281fee38f0",
     "d3e2e547f1ae04f2dbdbf0fc4b79f8ecff2dff314b5d32fe9fcef2fb26dc459b"},
    {"", "client", "0548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2efae",
     "403abbe3b1b4b9ba17e3032849759d723939a27a27b9d921c500edde18ed654b",
     "903023b6598908936ea7c929bd761af6039577a9c3f9581064187c3049d87065",
     "04a897b769e681c62ac1c2357319a3d363f610839c4477720d24cbe32f5fd85f44fb92ba966578c1b712be6962498834078262caa5b441e"
     "cfa9d4a9485720e918a",
     "04e0f816fd1c35e22065d5556215c097e799390d16661c386e0ecc84593974a61b881a8c82327687d0501862970c64565560cb5671f6960"
     "48050ca66ca5f8cc7fc",
     "642f05c473c2cd79909f9a841e2f30a7", "47d29e6666af1b7dd450d571233085d7a9866e4d49d2645e2df975489521232b",
     "3313c5cefc361d27fb16847a91c2a73b766ffa90a4839122a9b70a2f6bd1d6df"},
};

QByteArray H(const char* hex) { return QByteArray::fromHex(hex); }

TEST(Spake2, MatchesThePublishedVectors)
{
    for (const Vector& v : kVectors) {
        // The vectors give w itself, so the derivation from a password is passed by here.
        const auto secret = TPakeSecret::FromScalar(H(v.w));
        ASSERT_TRUE(secret);
        // The fixed scalars x and y make the shares repeatable; without them each object draws its
        // own, as the next test shows.
        TSpake2 a(secret, TSpake2::A, v.idA, v.idB, {}, H(v.x));
        TSpake2 b(secret, TSpake2::B, v.idA, v.idB, {}, H(v.y));
        EXPECT_EQ(a.Share().toHex(), QByteArray(v.pA)) << v.idA;
        EXPECT_EQ(b.Share().toHex(), QByteArray(v.pB)) << v.idA;
        // Each side finishes with the other's share, and only then are there keys and
        // confirmations to compare.
        ASSERT_TRUE(a.Finish(b.Share()));
        ASSERT_TRUE(b.Finish(a.Share()));
        EXPECT_EQ(a.SharedKey().toHex(), QByteArray(v.ke));
        EXPECT_EQ(b.SharedKey().toHex(), QByteArray(v.ke));
        EXPECT_EQ(a.Confirmation().toHex(), QByteArray(v.cA));
        EXPECT_EQ(b.Confirmation().toHex(), QByteArray(v.cB));
        // A side checks the confirmation of the other, not its own; the two differ, so an echoed
        // one would not pass.
        EXPECT_TRUE(a.CheckPeer(b.Confirmation()));
        EXPECT_TRUE(b.CheckPeer(a.Confirmation()));
    }
}

TEST(Spake2, AnotherPasswordOrIdentityDisagreesAndBadSharesAreRefused)
{
    const auto right = TPakeSecret::FromPassword(QStringLiteral("sunshine1"));
    const auto wrong = TPakeSecret::FromPassword(QStringLiteral("sunshine2"));
    ASSERT_TRUE(right && wrong);
    {
        TSpake2 a(right, TSpake2::A, "fa", "fb"), b(right, TSpake2::B, "fa", "fb");
        ASSERT_TRUE(a.Finish(b.Share()) && b.Finish(a.Share()));
        EXPECT_EQ(a.SharedKey(), b.SharedKey());
        EXPECT_TRUE(a.CheckPeer(b.Confirmation()) && b.CheckPeer(a.Confirmation()));
        // Fresh scalars each run.
        TSpake2 again(right, TSpake2::A, "fa", "fb");
        EXPECT_NE(again.Share(), a.Share());
    }
    struct Case {
        std::shared_ptr<const TPakeSecret> b;
        const char* idB;
    };
    // One round differs in the password alone, the other only in the name that b holds for itself.
    for (const Case& c : {Case{wrong, "fb"}, Case{right, "fc"}}) {
        TSpake2 a(right, TSpake2::A, "fa", "fb"), b(c.b, TSpake2::B, "fa", c.idB);
        // Finish() succeeds in spite of the mismatch, because a valid point says nothing about the
        // password. Only CheckPeer() reveals it, so a caller must not use the key before that.
        ASSERT_TRUE(a.Finish(b.Share()) && b.Finish(a.Share()));
        EXPECT_NE(a.SharedKey(), b.SharedKey());
        EXPECT_FALSE(a.CheckPeer(b.Confirmation()));
        EXPECT_FALSE(b.CheckPeer(a.Confirmation()));
    }
    TSpake2 a(right, TSpake2::A, "fa", "fb");
    QByteArray offCurve = TSpake2(right, TSpake2::B, "fa", "fb").Share();
    // Byte 64 is the last of Y. Flipping its lowest bit keeps X but moves the point off the curve.
    offCurve[64] = char(offCurve[64] ^ 1);
    // The other three are 65 zero bytes without the leading 04, the one-byte encoding of the point
    // at infinity, and an empty share.
    for (const QByteArray& bad : {offCurve, QByteArray(65, '\0'), QByteArray(1, '\0'), QByteArray()})
        EXPECT_FALSE(TSpake2(right, TSpake2::A, "fa", "fb").Finish(bad));
    EXPECT_FALSE(a.CheckPeer(QByteArray(32, '\0')));  // not finished: nothing passes
    EXPECT_FALSE(TPakeSecret::FromScalar(QByteArray(32, '\xff')));  // above the order
}

}  // namespace
