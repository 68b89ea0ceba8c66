// Dialogs (RFC 3261 section 12): made as caller or callee, kept up to date
// from later messages, matched to requests. The user agent owns them.
#pragma once

#include "SipStack/vsip_transaction.h"

typedef enum { CALLER = 0, CALLEE = 1 } vsip_dialog_type_t;

// call_id holds any Call-ID the header model can carry (number@host); tags
// hold any tag parameter value. A dialog never keeps a cut value.
struct vsip_dialog {
    char call_id[256];
    char local_tag[196];
    char remote_tag[196];
    vsip_list_t route_set; // of vsip_record_route_t, in Route header order
    uint32_t local_cseq;
    uint32_t remote_cseq;
    vsip_to_t remote_uri;
    vsip_from_t local_uri;
    vsip_contact_t remote_contact_uri;
    int secure;
    int aid;
    vsip_dialog_type_t type;
    state_t state;
    void *your_instance;
};

int vsip_dialog_init_as_uac(vsip_dialog_t **dialog, vsip_message_t *response);
int vsip_dialog_init_as_uac_with_remote_request(vsip_dialog_t **dialog, vsip_message_t *next_request,
                                                uint32_t local_cseq);
int vsip_dialog_init_as_uas(vsip_dialog_t **dialog, vsip_message_t *invite, vsip_message_t *response);
void vsip_dialog_free(vsip_dialog_t *dialog);
void vsip_dialog_set_state(vsip_dialog_t *dialog, state_t state);
int vsip_dialog_update_route_set_as_uac(vsip_dialog_t *dialog, vsip_message_t *response);
int vsip_dialog_update_tag_as_uac(vsip_dialog_t *dialog, vsip_message_t *response);
int vsip_dialog_update_route_set_as_uas(vsip_dialog_t *dialog, vsip_message_t *request);
int vsip_dialog_update_vsip_cseq_as_uas(vsip_dialog_t *dialog, vsip_message_t *request);
int vsip_dialog_match_as_uas(vsip_dialog_t *dialog, vsip_message_t *request);
int vsip_dialog_match_as_uac(vsip_dialog_t *dialog, vsip_message_t *response);
