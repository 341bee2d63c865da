// The library's exports over frames of every length and every checksum
// kind, each frame in a heap block of exactly its size so that a read past
// its end is reported. Invariants: a frame followed by its own checksum
// passes the check of that kind; the kind TypeCheckSumFind names is one the
// frame passes; texts are never null.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "mervel.h"

namespace {

// The checksum appended low byte first, as frames carry it.
std::unique_ptr<std::uint8_t[]> WithCheckSum(const std::uint8_t* data, std::size_t size, TCheckSumType kind,
                                             std::size_t& total) {
    const auto width = static_cast<std::size_t>(BytesInCheckSum(kind));
    const std::uint16_t sum = CalcCheckSum(data, static_cast<std::int32_t>(size), kind);
    total = size + width;
    auto frame = std::make_unique<std::uint8_t[]>(total);
    if (size > 0) std::memcpy(frame.get(), data, size);
    if (width >= 1) frame[size] = static_cast<std::uint8_t>(sum & 0xFF);
    if (width == 2) frame[size + 1] = static_cast<std::uint8_t>(sum >> 8);
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t input_size) {
    if (input_size < 6) return 0;
    // Six bytes steer: a kind, a variant word and a signed length for the
    // negative-length cases; the rest is the frame.
    const auto kind = static_cast<TCheckSumType>(input[0]);
    std::uint32_t word;
    std::memcpy(&word, input + 1, 4);
    const std::uint8_t flags = input[5];
    const std::size_t size = input_size - 6;
    auto frame = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    if (size > 0) std::memcpy(frame.get(), input + 6, size);
    const auto len = static_cast<std::int32_t>(size);

    // Every length from the whole frame down to nothing, with the fuzzed kind
    // and the six defined ones.
    for (std::int32_t n = len; n >= 0; n -= (n > 64 ? 17 : 1)) {
        (void)CalcAndCheckSum(frame.get(), n, kind);
        (void)CalcCheckSum(frame.get(), n, kind);
        const TCheckSumType found = TypeCheckSumFind(frame.get(), n);
        FUZZ_CHECK(found <= csSum16, std::to_string(found));
        if (found == csCRC16Modbus || found == csXor8 || found == csSum16) {
            FUZZ_CHECK(CalcAndCheckSum(frame.get(), n, found), "found kind " + std::to_string(found));
        }
        for (TCheckSumType k = csNone; k <= csSum16; ++k) (void)CalcAndCheckSum(frame.get(), n, k);
    }

    // A negative length fails every check and finds no kind; the two most
    // negative ones wrap if the checksum width is taken off in 32 bits.
    for (const std::int32_t negative :
         {static_cast<std::int32_t>(word | 0x80000000u), INT32_MIN, INT32_MIN + 1, std::int32_t{-1}}) {
        for (TCheckSumType k = csNone; k <= csSum16; ++k) {
            FUZZ_CHECK(!CalcAndCheckSum(frame.get(), negative, k), std::to_string(negative));
            FUZZ_CHECK(CalcCheckSum(frame.get(), negative, k) == 0, std::to_string(negative));
        }
        FUZZ_CHECK(TypeCheckSumFind(frame.get(), negative) == csNone, std::to_string(negative));
    }

    // A frame followed by its checksum passes, in a block of exactly its size.
    if (kind >= csCRC16Modbus && kind <= csSum16 && size > 0) {
        std::size_t total = 0;
        auto sealed = WithCheckSum(frame.get(), size, kind, total);
        FUZZ_CHECK(CalcAndCheckSum(sealed.get(), static_cast<std::int32_t>(total), kind),
                   "kind " + std::to_string(kind));
    }
    FUZZ_CHECK(BytesInCheckSum(kind) == (kind == csNone || kind > csSum16 ? 0
                                         : kind == csSum8 || kind == csXor8 ? 1
                                                                            : 2),
               std::to_string(kind));

    // Value extraction at every offset that leaves room for the value.
    for (std::int32_t offset = 0; offset + 4 <= len; ++offset) {
        const std::int32_t big = ExtractInt32Value(frame.get(), offset, true);
        const std::int32_t little = ExtractInt32Value(frame.get(), offset, false);
        FUZZ_CHECK(static_cast<std::uint32_t>(big) == __builtin_bswap32(static_cast<std::uint32_t>(little)),
                   std::to_string(offset));
    }
    for (std::int32_t offset = 0; offset + 2 <= len; ++offset) {
        const std::int32_t value = ExtractInt16Value(frame.get(), offset, (flags & 1) != 0);
        FUZZ_CHECK(value >= 0 && value <= 0xFFFF, std::to_string(value));
    }

    // The variant word and the texts, within their contract ranges.
    TVariantDeviceInfo* info = new TVariantDeviceInfo;
    const std::uint8_t code = GetVariantDeviceInfo(info, word);
    FUZZ_CHECK(code == info->VariantCode, std::to_string(code));
    FUZZ_CHECK(info->Bit15 <= 2, std::to_string(info->Bit15));
    TVariantDeviceInfo again;
    GetVariantDeviceInfo(&again, word & 0x00FFFFFFu);
    FUZZ_CHECK(std::memcmp(info, &again, sizeof again) == 0, "bits 24-31 must not matter");
    delete info;
    FUZZ_CHECK(GetDeviceName(static_cast<std::int8_t>(flags % 17)) != nullptr, "");
    FUZZ_CHECK(GetProtocolMessage(static_cast<std::int8_t>(static_cast<int>(flags % 21) - 4)) != nullptr, "");
    return 0;
}
