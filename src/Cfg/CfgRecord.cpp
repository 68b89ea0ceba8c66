/*
 * Defines the shared record, its profile maps and file checksum.
 */
#include "Cfg/CfgRecord.h"

CfgStructTg CfgBuffer;

uint16_t Aid2Pid[8] = {0, 1, 0, 0, 0, 0, 0, 0};
uint16_t Chn2Pid[8] = {0, 1, 0, 0, 0, 0, 0, 0};

uint16_t CfgCheckSum;
