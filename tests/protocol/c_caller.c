/* Compiled as C: the header must serve C callers as it stands. */
#include "mervel.h"

#include <string.h>

/* Returns the number of failed checks, so 0 means that all held. gtest macros need C++, hence the
   plain counter. */
int MervelFromC(void) {
    static const unsigned char frame[] = {0xFD, 0x08, 0x1F, 0x0D, 0x00, 0x7E, 0xE2};
    TVariantDeviceInfo info;
    int failures = 0;
    if (sizeof(TVariantDeviceInfo) != 14) ++failures;
    /* The CRC of the first five bytes is 0xE27E, stored low byte first as 7E E2. */
    if (TypeCheckSumFind(frame, (int32_t)sizeof frame) != csCRC16Modbus) ++failures;
    if (!CalcAndCheckSum(frame, (int32_t)sizeof frame, csCRC16Modbus)) ++failures;
    if (GetVariantDeviceInfo(&info, 0) != 0 || info.DeviceType != 1) ++failures;
    if (strcmp(GetDeviceName(0), "VK-101") != 0) ++failures;
    if (GetProtocolMessage(prOk)[0] != '\0') ++failures;
    return failures;
}
