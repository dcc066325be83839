#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto.h"

using namespace vuve;

namespace {
std::string hex(const uint8_t *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
uint32_t bytes_as_held(uint8_t a, uint8_t b, uint8_t c, uint8_t e)
{
    const uint8_t raw[4] = {a, b, c, e};
    uint32_t v;
    std::memcpy(&v, raw, 4);
    return v;
}
} // namespace

TEST(Md5, Rfc1321Vectors)
{
    uint8_t d[16];
    md5_digest(reinterpret_cast<const uint8_t *>(""), 0, d);
    EXPECT_EQ(hex(d, 16), "d41d8cd98f00b204e9800998ecf8427e");
    md5_digest(reinterpret_cast<const uint8_t *>("abc"), 3, d);
    EXPECT_EQ(hex(d, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(PasswordProof, DigestOfPasswordThenChallengeInReceivedOrder)
{
    uint8_t d[16];
    // Empty password: MD5 of the four challenge bytes "abcd" alone.
    password_proof("", bytes_as_held('a', 'b', 'c', 'd'), d);
    EXPECT_EQ(hex(d, 16), "e2fc714c4727ee9395f324cd2e7f331f");
    // A 16-character password is used in full: "0123456789abcdef" + "wxyz".
    password_proof("0123456789abcdef", bytes_as_held('w', 'x', 'y', 'z'), d);
    uint8_t expect[16];
    md5_digest(reinterpret_cast<const uint8_t *>("0123456789abcdefwxyz"), 20, expect);
    EXPECT_EQ(hex(d, 16), hex(expect, 16));
}

TEST(TransposedAes, Fips197VectorThroughTransposition)
{
    // FIPS-197 C.1: key 000102..0f, plaintext 00112233..ff,
    // ciphertext 69c4e0d86a7b0430d8cdb78070b4c55a. In the transposed order the
    // same bytes are read row by row, so transposing the inputs and outputs of
    // the standard vector gives the transposed cipher's vector.
    auto t = [](const uint8_t in[16], uint8_t out[16]) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                out[4 * c + r] = in[4 * r + c];
    };
    const uint8_t key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const uint8_t cipher[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    uint8_t tk[16], tp[16], tc[16], out[16], back[16];
    t(key, tk);
    t(plain, tp);
    t(cipher, tc);
    ASSERT_TRUE(aes128_transposed_encrypt(tk, tp, out));
    EXPECT_EQ(hex(out, 16), hex(tc, 16));
    ASSERT_TRUE(aes128_transposed_decrypt(tk, out, back));
    EXPECT_EQ(hex(back, 16), hex(tp, 16));
}
