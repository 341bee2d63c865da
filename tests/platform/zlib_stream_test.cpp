/*
 * Runs strings through ZlibCompress and ZlibDecompress and judges the result by content, by exact
 * bytes or by error text. The good path must restore the input and also equal what zlib's
 * compress2 writes. The failing path alters one valid stream in several ways and looks for a
 * fragment of the message in the Error that is thrown. The second argument of ZlibDecompress caps
 * the output size, and the last test pins down both sides of that cap.
 */
#include "platform/zlib_stream.h"

#include <zlib.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/error.h"

namespace orvalis {
namespace {

std::string Sample(std::size_t n) {
    std::string s;
    // Whole records are appended until n is reached, then the last is cut: n = 1 builds one
    // 21-byte record and keeps "[".
    for (std::size_t i = 0; s.size() < n; ++i) s += "[OBJECT(" + std::to_string(i) + ")]\r\nName=x\r\n";
    s.resize(n);
    return s;
}

TEST(ZlibStream, RoundTripIsOneStandardStreamAtDefaultLevel) {
    for (std::size_t n : {0u, 1u, 1000u, 300000u}) {
        const std::string data = Sample(n);
        const std::string packed = ZlibCompress(data);
        EXPECT_EQ(ZlibDecompress(packed, data.size()), data);
        // zlib's own one-call API gives the same bytes at the default level.
        std::string expected(compressBound(data.size()), '\0');
        // compress2 reads size as the buffer's capacity and overwrites it with the length written,
        // so the resize below must come after the call.
        uLongf size = expected.size();
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(expected.data()), &size,
                            reinterpret_cast<const Bytef*>(data.data()), data.size(),
                            Z_DEFAULT_COMPRESSION),
                  Z_OK);
        expected.resize(size);
        EXPECT_EQ(packed, expected) << n;
    }
}

TEST(ZlibStream, BadStreamsGiveClearErrors) {
    const std::string data = Sample(50000);
    const std::string packed = ZlibCompress(data);
    struct Case {
        const char* what;
        std::string input;
        std::size_t limit;
        const char* message;
    };
    std::string flipped = packed;
    // XOR with a non-zero mask always changes the byte, and the middle lies in the deflate data,
    // clear of header and trailer.
    flipped[packed.size() / 2] ^= 0x55;
    std::string bad_check = packed;
    // A zlib stream ends with its Adler-32, so the data still inflates whole and only the final
    // comparison can fail.
    bad_check.back() ^= 1;
    const Case cases[] = {
        {"plain text", "[Version]\r\nValue=1.0.0.1\r\n", SIZE_MAX, "повреждены"},
        {"empty", "", SIZE_MAX, "обрываются"},
        {"cut short", packed.substr(0, packed.size() / 2), SIZE_MAX, "обрываются"},
        {"last byte missing", packed.substr(0, packed.size() - 1), SIZE_MAX, "обрываются"},
        {"damaged", flipped, SIZE_MAX, "Ошибка распаковки"},
        {"bad check", bad_check, SIZE_MAX, "повреждены"},
        {"bytes after", packed + "x", SIZE_MAX, "лишние данные"},
        {"too large", packed, data.size() - 1, "слишком велики"},
    };
    for (const auto& c : cases) {
        try {
            ZlibDecompress(c.input, c.limit);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

TEST(ZlibStream, TheBoundIsExactAndStopsABombEarly) {
    // 64 MiB of blank lines in some 64 KB: a limit anywhere below stops it.
    const std::string bomb = ZlibCompress(std::string(64u << 20, '\n'));
    EXPECT_LT(bomb.size(), 100000u);
    // The limit is inclusive: 67108863 must fail for 67108864 bytes of output, while the exact
    // size passes below.
    for (std::size_t limit : {std::size_t{1} << 20, (std::size_t{64} << 20) - 1}) {
        try {
            ZlibDecompress(bomb, limit);
            ADD_FAILURE() << limit;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("слишком велики"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ZlibDecompress(bomb, std::size_t{64} << 20).size(), std::size_t{64} << 20);
}

}  // namespace
}  // namespace orvalis
