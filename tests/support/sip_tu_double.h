// A double of the SIP translator's calls into the rest of the user agent
// (SipTu:: in SIP/vua_translate.h). A test program that links it leaves the
// program's own SIP/SipTu.cpp out of its link: each call goes to the entry of
// gSipTuDouble, which starts as the real function (SipTuReal()). A test sets
// the entries it plays; a null entry skips the step, and where a result is
// read, the value in brackets stands.
#pragma once

#include "SIP/vua_translate.h"

struct SipTuDouble {
    void (*SipRegistrationPro)(vua_event_t *event);
    int (*vua_default_action)(vua_event_t *event); // [1]
    void (*SipIncomingCallPro)(vua_event_t *event);
    void (*SipReInvite2CallCtl)(vua_event_t *event, MEDIA_INFO *media, int MediaValid);
    // Null: frees sdp, no media (neither usable nor refused).
    int (*GetMediaInfoFromSdp)(int aid, sdp_message_t *sdp, MEDIA_INFO *media);
    int (*vua_call_build_ack)(int did, vsip_message_t **ack); // the call API [-1]
    int (*vua_call_send_ack)(int did, vsip_message_t *ack);   // null: frees ack
    int (*vua_call_build_answer)(int tid, int status, vsip_message_t **answer);
    int (*vua_call_send_answer)(int tid, int status, vsip_message_t *answer); // null: frees answer
    int (*vua_call_terminate)(int cid, int did, int aid);
    int (*SipGet18XWithIdentifyMsgInfo)(vua_event_t *event, int tid); // [-1]
    int (*SipAcceptReferPro)(vua_event_t *event);                     // [-1]
    int (*SipSendEarlyUpdate)(int aid, int tid, int did);             // [-1]
    void (*SipSubscribeFailPro)(vua_event_t *event);
    void (*SipGet2xxMsgInfo4Sub)(vua_event_t *event);
    void (*subscribe_free_pro)(int sid);
    int (*SipGetNotifyMsgInfo)(vua_event_t *event);                        // [-1]
    int (*SipGetMessageInfo)(vua_event_t *event);                          // [-1]
    int (*SipSubscribeNotifyPro)(vua_event_t *event);                      // [-1]
    int (*FeatureCodePro)(int aid, int cid, int type, vua_event_t *event); // [0]
    void (*SipTrySubscribePro)(int aid);
};

extern SipTuDouble gSipTuDouble;
// Every entry the real function.
SipTuDouble SipTuReal();
