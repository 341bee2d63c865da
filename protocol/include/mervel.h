/* mervel: checksums, value extraction and texts of the meter and
   communicator protocols. A C interface: every function is pure, keeps no
   state, allocates nothing and may be called from any thread. No function
   checks its arguments; the ranges given below are part of the contract.
   Every text returned is a constant zero-terminated string in code page
   1251 owned by the library: copy it, never free or change it. */
#ifndef MERVEL_H
#define MERVEL_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define MERVEL_API __attribute__((visibility("default")))
#else
#define MERVEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Checksum kinds. A checksum ends the frame it protects, low byte first. */
typedef uint8_t TCheckSumType;
enum {
    csNone = 0,              /* no checksum, width 0 */
    csCRC16Modbus = 1,       /* CRC-16/MODBUS, 2 bytes */
    csCRC16XModemOr8080 = 2, /* CRC-16/XMODEM with bits 0x8080 set, 2 bytes */
    csSum8 = 3,              /* sum of the bytes modulo 256, 1 byte */
    csXor8 = 4,              /* 0xFF XOR every byte, 1 byte */
    csSum16 = 5              /* sum of the bytes modulo 65536, 2 bytes */
};

/* Result code of a meter exchange. Programs that keep it as an unsigned
   byte pass 252..255 for -4..-1. */
typedef int8_t TProtocolResult;
enum {
    prZeroLengthData = -4,
    prPortUnavailable = -3,
    prBadCheckSum = -2,
    prNoAnswer = -1,
    prOk = 0,
    prBadCommand = 1,
    prMeterInternalError = 2,
    prAccessLevelLow = 3,
    prClockAlreadyCorrected = 4,
    prChannelClosed = 5,
    prRetryLater = 6,
    prResultNotReady = 7,
    prMeterBusy = 8,
    prPaymentRegisterOverflow = 9,
    prControlRequestFailed = 10,
    prUnknownError0B = 11,
    prUnknownError0C = 12,
    prUnknownError0D = 13,
    prUnknownError0E = 14,
    prCommunicatorNoMeter = 15,
    prUnknownDevice = 16
};

/* A decoded device variant word: 14 bytes, no padding. */
#pragma pack(push, 1)
typedef struct TVariantDeviceInfo {
    uint8_t Bits0to1;
    uint8_t Bits2to3;
    uint8_t Bits4to5;
    uint8_t Bits6to7;
    uint8_t Bits8to11;
    uint8_t Bits12to13;
    uint8_t Bit14;
    uint8_t Bit15;         /* 0 or 1; 2 for some devices with Lo of 8 or more */
    uint32_t VariantFlags; /* little-endian */
    int8_t DeviceType;     /* 0 when the word names no device type */
    uint8_t VariantCode;   /* 0xFF when none */
} TVariantDeviceInfo;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(TVariantDeviceInfo) == 14, "TVariantDeviceInfo is 14 bytes");
#else
_Static_assert(sizeof(TVariantDeviceInfo) == 14, "TVariantDeviceInfo is 14 bytes");
#endif

/* Fills the 14 bytes at Info from Variant (bits 24-31 ignored) and returns
   the record's VariantCode. */
MERVEL_API uint8_t GetVariantDeviceInfo(TVariantDeviceInfo* Info, uint32_t Variant);

/* Meter model name for Index 0..16 ("VK-101".."VK-117"). */
MERVEL_API const char* GetDeviceName(int8_t Index);

/* Russian text of a result code -4..16; the empty text for prOk. */
MERVEL_API const char* GetProtocolMessage(TProtocolResult Code);

/* The four bytes from Data[Offset], little- or big-endian. */
MERVEL_API int32_t ExtractInt32Value(const void* Data, int32_t Offset, bool BigEndian);

/* The unsigned 16-bit value of Data[Offset] and Data[Offset+1] (0..65535). */
MERVEL_API int32_t ExtractInt16Value(const void* Data, int32_t Offset, bool BigEndian);

/* True when the Len bytes at Data end with a valid checksum of kind Kind. */
MERVEL_API bool CalcAndCheckSum(const void* Data, int32_t Len, TCheckSumType Kind);

/* The lowest checksum kind that the received frame satisfies; 0 for none. */
MERVEL_API TCheckSumType TypeCheckSumFind(const void* Data, int32_t Len);

/* Width of a checksum kind in its frame: 0, 1 or 2 bytes. */
MERVEL_API int32_t BytesInCheckSum(TCheckSumType Kind);

/* Checksum of kind Kind over the Len bytes at Data; 0 for Len <= 0 or a
   kind outside 1..5. */
MERVEL_API uint16_t CalcCheckSum(const void* Data, int32_t Len, TCheckSumType Kind);

#ifdef __cplusplus
}
#endif

#endif /* MERVEL_H */
