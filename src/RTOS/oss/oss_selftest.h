// Self-test processes and task of the kernel (rows not in use in this
// program; a test build enables them).
#pragma once

#include "RTOS/oss/oss_hooks.h"
#include "RTOS/oss/oss_types.h"

void RTOSTest1(BYTE *pMsg, BYTE *pAck, BYTE *pData);
void RTOSTest2(BYTE *pMsg, BYTE *pAck, BYTE *pData);
void RTOSTest3(BYTE *pMsg, BYTE *pAck, BYTE *pData);
int RTOSTest4();
int AppCreatUdpSocket();

#include <atomic>
// Ends the RTOSTest4 loop (test reset).
extern std::atomic<bool> g_RTOSTest4Stop;
