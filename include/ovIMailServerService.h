// The receiving end of the mail relay, `@ovelandi/mail/server-service;1`:
// a namespace service (Init with the network context, then Start) run by
// the host that answers for the registrar identity. Each accepted channel
// gets a protocol that rebuilds the message of its "Email" packet, opens
// one SMTP connection to the preference `ovelandi.smtp_server` (port 25)
// and submits one copy per "Target" packet, acknowledging each Target
// with that recipient's SMTP outcome. The sender's address comes from the
// sending peer's certificate, never from the packets.
//
// What a peer sends is checked before anything reaches SMTP: header names
// of field-name characters other than From, To, Cc, Bcc, Sender and
// Return-Path; values and parameters without CR or LF but the encoder's
// "\r\n " folds; plain-mailbox Targets; parts nested at most
// OV_MAIL_RELAY_MAX_DEPTH deep and OV_MAIL_RELAY_MAX_BYTES per message.
// Anything else is acknowledged with NS_ERROR_ILLEGAL_VALUE.
//
// Threads: packets on the packet channel's thread; SMTP reports on the
// socket-transport thread.
#ifndef OV_INCLUDE_OVIMAILSERVERSERVICE_H_
#define OV_INCLUDE_OVIMAILSERVERSERVICE_H_

#define OV_MAILSERVERSERVICE_CONTRACTID "@ovelandi/mail/server-service;1"
#define OV_MAIL_NAMESPACE "urn:Ovelandi:Mail.Service"
#define OV_MAIL_SMTP_SERVER_PREF "smtp_server"

#define OV_MAIL_RELAY_MAX_DEPTH 16u
#define OV_MAIL_RELAY_MAX_BYTES (16u * 1024u * 1024u)

#endif  // OV_INCLUDE_OVIMAILSERVERSERVICE_H_
