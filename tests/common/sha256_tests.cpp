#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/sha256.h"

using namespace corvalis;

namespace {

// The digest of `text` fed in pieces of `piece` bytes.
std::string hashInPieces(const std::string& text, std::size_t piece) {
    Sha256 h;
    for (std::size_t at = 0; at < text.size(); at += piece)
        h.update(std::string_view(text).substr(at, piece));
    return Sha256::hex(h.finish());
}

// Both ways of compressing blocks: the processor's SHA instructions (where
// there are any) and the portable code.
class Sha256Both : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { Sha256::allowAcceleration(GetParam()); }
    void TearDown() override { Sha256::allowAcceleration(true); }
};

}  // namespace

// FIPS 180-4 examples (NIST CSRC) and the lengths around the padding's edges
// (55, 56, 63, 64 bytes).
TEST_P(Sha256Both, KnownVectors) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sha256::hexOf(c.text), c.digest) << c.text.size() << " bytes";
        // Fed in uneven pieces, across block edges.
        EXPECT_EQ(hashInPieces(c.text, 7), c.digest) << c.text.size() << " bytes by 7";
        EXPECT_EQ(hashInPieces(c.text, 65), c.digest) << c.text.size() << " bytes by 65";
    }
}

INSTANTIATE_TEST_SUITE_P(Sha256, Sha256Both, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "Accelerated" : "Portable"; });

// The two ways agree on data that is not a repeated letter, at every length
// up to a few blocks (where the machine has the instructions).
TEST(Sha256, AcceleratedAndPortableAgree) {
    Sha256::allowAcceleration(true);
    if (!Sha256::accelerated()) GTEST_SKIP() << "no SHA instructions here";
    std::mt19937 random(26);
    std::string data(300, '\0');
    for (char& c : data) c = char(random());
    for (std::size_t n = 0; n <= data.size(); ++n) {
        const std::string_view part = std::string_view(data).substr(0, n);
        const std::string fast = Sha256::hexOf(part);
        Sha256::allowAcceleration(false);
        const std::string slow = Sha256::hexOf(part);
        Sha256::allowAcceleration(true);
        ASSERT_EQ(fast, slow) << n << " bytes";
    }
}
