/*
 * Binds each field of the default table to its engine function; a field added to the struct but
 * left out here would be a null pointer.
 */
#include "p2p/mfp/base/ovMFPFlowCalls.h"

const ovMFPFlowCalls ovMFPFlowCalls::kEngine = {
    .flowRead = MFP_flow_read,
    .flowWrite = MFP_flow_write,
    .flowReadableBytes = MFP_flow_readable_bytes,
    .flowSessionState = MFP_flow_session_state,
    .flowPeerAddress = MFP_flow_peer_address,
    .flowPeerCertificate = MFP_flow_peer_certificate,
    .flowAddHelloSender = MFP_flow_add_hello_sender,
    .flowClose = MFP_flow_close,
    .portAcceptNowait = MFP_port_accept_nowait,
    .portClose = MFP_port_close,
};
