/*
 * Answers calls for telephone signals, line control, voice coding and display with bodies that
 * ignore their arguments and touch no memory. A function with a result gives a constant, so
 * channel numbers are not checked and no call affects a later one. The globals are defined beside
 * the functions, but none of the functions reads or changes them. Init, process and stop calls
 * therefore need no order among themselves, and a result does not tell a caller whether init ran.
 */
#include "Global/absent_engines.h"

// Integers at namespace scope without an initializer start as zero, so only NeedShowCpu and
// NET_RECV_BYTES_10MS start with another value.
int NeedResetAfterHookOn[4];
int NeedShowCpu = 26248;
int NET_RECV_BYTES_10MS = 8192;
int pageflag;
int Init_Tone_Detector_Flag;
int Cid_Data[255];
int CID_Send_CID_LENGTH;
int CidSendFlag;
int CID_Send_CID;
int v21_signaling_rx_init_Flag;
int V21_rx_Init_Flag;
int Fax_Pcm_Signal_Receive_Init_Flag;
int v21_signaling_tx_init_Flag;
int FaxBamPhase;
int FaxBamStatus;
int ADSI_RX_INIT_FLAG[16];
int ADSI_TX_INIT_FLAG[16];
PID FXOCallPID{};

int Cid_Fsk_Receive(int)
{
    return 0;
}
void CID_Process(int) {}
void Init_SYS_CID_Detector_Data(int) {}
void Init_SYS_CID_Generator_Data(int) {}
void Init_SYS_ADSI_Detector_Data(int) {}
void Init_SYS_ADSI_Generator_Data(int) {}
int ADSI_Rx_Process(const short *, int, unsigned char *)
{
    return 0;
}
int ADSI_Tx_Process(int, int, short *, unsigned char *)
{
    return 0;
}
// The answer is the same on each call, so a loop that waits for the status to change would not
// end.
int FXOGetHookStatus(int)
{
    return 0;
}
int DAAInit(int)
{
    return 0;
}
int FXOMuteTx(int)
{
    return 0;
}
int FXOConnectStatus(int)
{
    return 0;
}
int FXOOnHookLineUnMonitor(int)
{
    return 0;
}
int GetRingStatus(int)
{
    return 0;
}
int GetLineRingState(int)
{
    return 0;
}
int FXOHookCtl(int)
{
    return 0;
}
int FXOACTerminationSet(int, int)
{
    return 0;
}
// The gain is dropped, not stored: after DaaSetTxGain(1, 5), DaaGetTxGain(1) still gives 0, and
// the up and down steps do not move it either.
int DaaSetTxGain(int, int)
{
    return 0;
}
int DaaSetRxGain(int, int)
{
    return 0;
}
int DaaTxGainUp(int)
{
    return 0;
}
int DaaTxGainDown(int)
{
    return 0;
}
int DaaRxGainUp(int)
{
    return 0;
}
int DaaRxGainDown(int)
{
    return 0;
}
int DaaGetTxGain(int)
{
    return 0;
}
int DaaGetRxGain(int)
{
    return 0;
}
int FXOLoopCurrent(int)
{
    // The value is nonzero for every channel number, even a negative one, so a caller that tests
    // for zero takes its other branch.
    return 9;
}
int L2ReqPOLIDetect(int)
{
    return 0;
}
int L2StopPOLIDetect(int)
{
    return 0;
}
int GetLifeLineStatus()
{
    return 0;
}
int ReqDetectLifeLine(int)
{
    return 0;
}
int CodecTxGainUp(int)
{
    return 0;
}
int CodecTxGainDown(int)
{
    return 0;
}
int CodecRxGainUp(int)
{
    return 0;
}
int CodecRxGainDown(int)
{
    return 0;
}
int user_tone_gen_init_api(int)
{
    return 0;
}
int user_tone_gen_api(int, int, short *)
{
    return 0;
}
int tone_det_init_api(int)
{
    return 0;
}
// Neither pointer is written through, so a caller that reads duration and event afterwards must
// set them before the call.
int tone_det_api(int, const short *, int *, int *)
{
    return 0;
}
int Init_Tone_Detector(int)
{
    return 0;
}
int Tone_Detector(int, const short *)
{
    return 0;
}
int off_hook_init(int)
{
    return 0;
}
int off_hook_detect(int, const short *)
{
    return 0;
}
int FAX_Signal_Detector(int)
{
    return 0;
}
int V21FLAG_Detector(int)
{
    return 0;
}
int g711_compress(int, const short *, unsigned char *, int, int)
{
    return 0;
}
// The samples in pcm stay as they were, so a reused buffer still holds the previous frame; a
// caller that wants silence must clear it first.
int g711_expand(int, const unsigned char *, short *, int, int)
{
    return 0;
}
int g729_encode_init_api(int)
{
    return 0;
}
int g729_encode_api(int, const short *, unsigned char *, int)
{
    return 0;
}
int g729_decode_init_api(int)
{
    return 0;
}
int g729_decode_api(int, const unsigned char *, short *, int)
{
    return 0;
}
int g723_encode_init(int)
{
    return 0;
}
int g723_decode_init(int)
{
    return 0;
}
int g723_encode_api(int, const short *, unsigned char *, int)
{
    return 0;
}
int g723_decode_api(int, const unsigned char *, short *, int)
{
    return 0;
}
int g726_encode_init_channel(int, int)
{
    return 0;
}
int g726_decode_init_channel(int, int)
{
    return 0;
}
int g726_encode_channel(int, const short *, unsigned char *, int)
{
    return 0;
}
int g726_decode_channel(int, const unsigned char *, short *, int)
{
    return 0;
}
int g722_encode_init_channel(int)
{
    return 0;
}
int g722_decode_init_channel(int)
{
    return 0;
}
int g722_encode_channel(int, const short *, unsigned char *, int)
{
    return 0;
}
int g722_decode_channel(int, const unsigned char *, short *, int)
{
    return 0;
}
int gsm0610_encode_init(int)
{
    return 0;
}
int gsm0610_decode_init(int)
{
    return 0;
}
int gsm0610_encode(int, const short *, unsigned char *, int)
{
    return 0;
}
int gsm0610_decode(int, const unsigned char *, short *, int)
{
    return 0;
}
int T38_init_api(int)
{
    return 0;
}
int T38_rx_api(int, const short *, unsigned char *, int *)
{
    return 0;
}
int T38_tx_api(int, short *)
{
    return 0;
}
int Receive_UDPTL_Packet(int, const unsigned char *, int)
{
    return 0;
}
int gain_adj(short *, int)
{
    return 0;
}
void HandsetVolumeLoopChange() {}
void SpeakerVolumeLoopChange() {}
void StartAudioLooptest() {}
void StopAudioLooptest() {}
// The pointer is not read, so null or unterminated text has no effect here.
void LcmHardDisplayListChar(const char *) {}
void LcmHardClearDisplay() {}
void SetLcdLightStatus(int) {}
void SetDNDLedStatus(int) {}
void SetAnswerOnLedStatus(int) {}
void SetLCDLedOn() {}
void LcmPro_10ms() {}
void JctKeyScan() {}
void ProcessTimer() {}
void MenuCfgSetIP2CfgCallBack(const char *) {}
void ReloadRegisterCall() {}
int GetVoiceRecordIndex()
{
    return 0;
}
