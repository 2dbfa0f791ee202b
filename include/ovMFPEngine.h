/* The MFP engine's C interface: encrypted sessions between peers over one
 * UDP socket per engine instance, reliable message flows between ports
 * inside a session, light-weight datagram ports, and polling.
 *
 * Conventions: every operation returns an int; 0 or more is success, -1 is
 * failure unless the operation says otherwise (pointer results are null on
 * failure). A null instance fails every operation. Times are milliseconds.
 * Ids (flows, ports, light-weight ports) are indexes 0 to 65535 into the
 * instance's id table; an id of the wrong kind fails. Addresses are a
 * socket-address block with its length in bytes: IPv4 is a sockaddr_in
 * (AF_INET, 16 bytes), IPv6 a sockaddr_in6 (AF_INET6, 28 bytes); other
 * families are refused where an operation copies an address.
 *
 * Threads: any caller thread may call any operation. MFP_flow_write,
 * MFP_port_accept, MFP_lwm_recvfrom, MFP_poll and MFP_select may block;
 * every other operation takes only short locks. The engine calls the
 * crypto callback from its own threads and from callers' threads inside
 * operations, with engine locks held: the callback must be safe on any
 * thread and must not call back into the engine.
 *
 * Ownership: the engine owns instances, sessions, flows and ports; callers
 * name them by id only. Buffers handed in are copied before an operation
 * returns. Certificate handles that an operation returns
 * (MFP_flow_peer_certificate) belong to the caller, who gives them back
 * through the callback's disposeCert selector.
 */
#ifndef OV_INCLUDE_OVMFPENGINE_H_
#define OV_INCLUDE_OVMFPENGINE_H_

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results --------------------------------------------------------- */

/* The module's one table of result codes: what operations return beside
 * counts, lengths and ids, and what the crypto callback returns. */
enum {
  /* operations */
  MFP_ok = 0,
  MFP_failed = -1,           /* bad argument, wrong id kind, or failure */
  MFP_read_end = -2,         /* MFP_flow_read: the flow has ended */
  MFP_read_nothing = -3,     /* MFP_flow_read: no message is waiting;
                                MFP_port_accept_nowait: no request queued */
  /* crypto callback */
  MFP_callback_noErr = 0,
  MFP_callback_paramErr = 1,    /* block or context missing, input null, or
                                   caller buffer too small */
  MFP_callback_selectorErr = 2, /* selector outside 1001-1022 */
  MFP_callback_memErr = 3,      /* an allocation failed */
  MFP_callback_failErr = 4      /* not initialised, or an operation failed */
};

/* Reset codes queued on a flow's error queue (MFP_flow_read_error). */
enum {
  MFP_reset_no_port = 1,          /* the peer has no port of that number, or
                                     refused input beyond its bounds */
  MFP_reset_address_moved = 257   /* the session moved to a new peer address */
};

/* ---- Types ----------------------------------------------------------- */

typedef struct MFP_instance* MFP_instance_h;

/* Opaque handles that only the crypto callback understands. */
typedef void* MFP_cert_h;
typedef void* MFP_session_key_h;

/* The crypto callback: selector (1001-1022), parameter block of that
 * selector (below), the context given at instance creation. Returns one of
 * the MFP_callback_* codes. */
typedef int (*MFP_crypto_callback_h)(uint32_t selector, void* params, void* context);

/* A set-up attempt's hello sender (MFP_flow_add_hello_sender): called with
 * (1, 1, 16, nonce, context) for every initiator hello and once with
 * (0, 0, 0, NULL, context) when the attempt ends; 0 on success. */
typedef int (*mfp_external_hello_function_h)(int command, int chunk_flags, int length, const void* bytes,
                                             void* context);

/* ---- Options --------------------------------------------------------- */

/* Instance options (values in ms, 0 is off): only 0-3, 8 and 9 exist at
 * instance level. A new session copies 0-3 and 8. */
enum {
  MFP_option_silence_timeout = 0,   /* waited this long for any answer: close */
  MFP_option_idle_timeout = 1,      /* idle without flows or users: close */
  MFP_option_flow_linger = 2,       /* a finished flow stays this long */
  MFP_option_closing_timeout = 3,   /* a closing session repeats its request */
  MFP_option_user_word = 4,         /* per session: the caller's opaque word */
  MFP_option_smoothed_rtt = 5,      /* per session, read only */
  MFP_option_retransmit_timeout = 6,/* per session, read only */
  MFP_option_rtt_variance = 7,      /* per session, read only */
  MFP_option_session_keepalive = 8, /* an up session silent this long pings */
  MFP_option_socket_keepalive = 9,  /* instance only: keeps the NAT binding */
  MFP_option_own_key_part = 10,     /* per session, read only: pointer */
  MFP_option_own_key_part_length = 11,
  MFP_option_peer_key_part = 12,    /* per session, read only: pointer */
  MFP_option_peer_key_part_length = 13,
  MFP_option_initiator = 14         /* per session, read only: 1 when this side
                                       initiated */
};

#define MFP_DEFAULT_SILENCE_TIMEOUT 120000
#define MFP_DEFAULT_IDLE_TIMEOUT 300000
#define MFP_DEFAULT_FLOW_LINGER 45000
#define MFP_DEFAULT_CLOSING_TIMEOUT 90000
#define MFP_DEFAULT_SESSION_KEEPALIVE 0
#define MFP_DEFAULT_SOCKET_KEEPALIVE 0

/* Session states (MFP_flow_session_state). */
enum {
  MFP_session_new = 0,
  MFP_session_hello = 1,
  MFP_session_keying = 2,
  MFP_session_up = 3,
  MFP_session_failed = 4,
  MFP_session_closing = 5,
  MFP_session_closed_by_peer = 6,
  MFP_session_closed = 7
};

/* MFP_flow_open flags. */
#define MFP_FLOW_UNORDERED 2
/* Largest message of a flow and largest light-weight datagram sent. */
#define MFP_MAX_MESSAGE 1024

/* Reliability limits of one message (MFP_flow_write); 2000000000 each when
 * the writer gives none. */
typedef struct MFP_reliability {
  uint32_t max_transmissions;
  uint32_t max_age;            /* ms since it was written */
  uint32_t max_since_first;    /* ms since its first transmission */
} MFP_reliability;

/* ---- Polling --------------------------------------------------------- */

#define MFP_POLLIN 1
#define MFP_POLLOUT 2
#define MFP_POLLEXCEPTION 4

typedef struct MFP_pollitem {
  int32_t id;
  uint16_t events;   /* requested */
  uint16_t revents;  /* returned */
} MFP_pollitem;

/* A socket-style set of ids for MFP_select: one bit per id 0-65535. */
#define MFP_SETSIZE 65536
typedef struct MFP_id_set {
  uint32_t bits[MFP_SETSIZE / 32];
} MFP_id_set;
#define MFP_ID_ZERO(set) memset((set), 0, sizeof(MFP_id_set))
#define MFP_ID_SET(id, set) ((set)->bits[(unsigned)(id) / 32] |= (1u << ((unsigned)(id) % 32)))
#define MFP_ID_CLR(id, set) ((set)->bits[(unsigned)(id) / 32] &= ~(1u << ((unsigned)(id) % 32)))
#define MFP_ID_ISSET(id, set) (((set)->bits[(unsigned)(id) / 32] >> ((unsigned)(id) % 32)) & 1u)

/* ---- Crypto callback: selectors and parameter blocks ------------------ */

/* Each parameter block holds one machine word per field, in this order.
 * "in" fields are read by the callback, "out" written, "io" both.
 *
 * Output byte areas (a pointer and its length): when the pointer is null
 * the callback allocates exactly the needed size with malloc and the caller
 * frees it; otherwise it is the caller's buffer and the length its capacity
 * (too small: MFP_callback_paramErr, nothing written). On success the
 * length receives the bytes written. A selector that fails after
 * allocating frees the area and resets the pointer to null. */
typedef enum ovMFPCryptoSelector {
  MFP_selector_newInitiatorKeyPart = 1001,
  MFP_selector_newResponderKeyPart = 1002,
  MFP_selector_combineKeyParts = 1003,
  MFP_selector_certFromData = 1004,
  MFP_selector_disposeCert = 1005,
  MFP_selector_myCertCopy = 1006, /* never called by the engine */
  MFP_selector_myCertAsData = 1007,
  MFP_selector_signData = 1008,
  MFP_selector_verifyDataSignature = 1009,
  MFP_selector_certTrust = 1010,
  MFP_selector_defaultSessionKey = 1011,
  MFP_selector_disposeSessionKey = 1012,
  MFP_selector_symmetricEncrypt = 1013,
  MFP_selector_symmetricDecrypt = 1014,
  MFP_selector_symmetricBlockSize = 1015,
  MFP_selector_dataSignatureSize = 1016,
  MFP_selector_compareCertToMyCert = 1017,
  MFP_selector_copyCert = 1018,
  MFP_selector_compareCertsForSessionOverride = 1019,
  MFP_selector_certIdentityBlock = 1020,
  MFP_selector_pseudoRandomBytes = 1021,
  MFP_selector_hash = 1022
} ovMFPCryptoSelector;

#define MFP_SELECTOR_FIRST 1001
#define MFP_SELECTOR_LAST 1022
/* The engine's buffer for its own certificate (myCertAsData). */
#define MFP_CERT_BUFFER 4272
#define MFP_DIGEST_SIZE 20

/* 1001: a session key in the initiator role for the responder's
 * certificate (completed later by 1003), and the initiator's key part. */
typedef struct MFP_newInitiatorKeyPart_params {
  MFP_cert_h inCert;
  MFP_session_key_h outSessionKey;
  void* outKeyPart; /* output area */
  size_t outKeyPartLength;
} MFP_newInitiatorKeyPart_params;

/* 1002: the responder's session key from the initiator's key part, and
 * the responder's own key part. */
typedef struct MFP_newResponderKeyPart_params {
  MFP_cert_h inCert;
  const void* inKeyPart;
  size_t inKeyPartLength;
  MFP_session_key_h outSessionKey;
  void* outKeyPart; /* output area */
  size_t outKeyPartLength;
} MFP_newResponderKeyPart_params;

/* 1003: completes the initiator's session key with the responder's part. */
typedef struct MFP_combineKeyParts_params {
  MFP_cert_h inCert; /* not used */
  const void* inKeyPart;
  size_t inKeyPartLength;
  MFP_session_key_h ioSessionKey;
} MFP_combineKeyParts_params;

/* 1004: decodes certificate bytes into a new handle. */
typedef struct MFP_certFromData_params {
  const void* inData;
  size_t inDataLength;
  MFP_cert_h outCert;
} MFP_certFromData_params;

/* 1005: gives a handle back. */
typedef struct MFP_disposeCert_params {
  MFP_cert_h inCert;
} MFP_disposeCert_params;

/* 1006: a new handle of the own certificate. */
typedef struct MFP_myCertCopy_params {
  MFP_cert_h outCert;
} MFP_myCertCopy_params;

/* 1007: the own certificate's bytes (the engine offers MFP_CERT_BUFFER). */
typedef struct MFP_myCertAsData_params {
  void* ioData; /* output area */
  size_t ioDataLength;
} MFP_myCertAsData_params;

/* 1008: signs the data with the own key (dataSignatureSize bytes). */
typedef struct MFP_signData_params {
  const void* inData;
  size_t inDataLength;
  void* ioSignature; /* output area */
  size_t ioSignatureLength;
} MFP_signData_params;

/* 1009: checks a signature with the key of a certificate; an invalid
 * signature is a successful call with outValid 0. */
typedef struct MFP_verifyDataSignature_params {
  const void* inData;
  size_t inDataLength;
  const void* inSignature;
  size_t inSignatureLength;
  MFP_cert_h inCert;
  intptr_t outValid;
} MFP_verifyDataSignature_params;

/* 1010: trust decision for a peer certificate (outTrusted non-zero). */
typedef struct MFP_certTrust_params {
  MFP_cert_h inCert;
  intptr_t outTrusted;
} MFP_certTrust_params;

/* 1011: the session key of the default session key setting. */
typedef struct MFP_defaultSessionKey_params {
  MFP_session_key_h outSessionKey;
} MFP_defaultSessionKey_params;

/* 1012: destroys a session key. */
typedef struct MFP_disposeSessionKey_params {
  MFP_session_key_h inSessionKey;
} MFP_disposeSessionKey_params;

/* 1013 and 1014: one packet body in, the caller's buffer out. */
typedef struct MFP_symmetricCrypt_params {
  MFP_session_key_h inSessionKey;
  const void* inData;
  size_t inDataLength;
  void* ioData; /* always the caller's buffer */
  size_t ioDataLength;
} MFP_symmetricCrypt_params;
typedef MFP_symmetricCrypt_params MFP_symmetricEncrypt_params;
typedef MFP_symmetricCrypt_params MFP_symmetricDecrypt_params;

/* 1015 and 1016: sizes in bytes. */
typedef struct MFP_size_params {
  size_t outSize;
} MFP_size_params;
typedef MFP_size_params MFP_symmetricBlockSize_params;
typedef MFP_size_params MFP_dataSignatureSize_params;

/* 1017: order of a certificate against the own one (-1, 0, +1). */
typedef struct MFP_compareCertToMyCert_params {
  MFP_cert_h inCert;
  intptr_t outOrder;
} MFP_compareCertToMyCert_params;

/* 1018: a new handle of the same certificate. */
typedef struct MFP_copyCert_params {
  MFP_cert_h inCert;
  MFP_cert_h outCert;
} MFP_copyCert_params;

/* 1019: 0 when both certificates name the same peer, 1 otherwise. */
typedef struct MFP_compareCertsForSessionOverride_params {
  MFP_cert_h inCert1;
  MFP_cert_h inCert2;
  intptr_t outDiffer;
} MFP_compareCertsForSessionOverride_params;

/* 1020: the bytes that identify the certificate's peer. */
typedef struct MFP_certIdentityBlock_params {
  MFP_cert_h inCert;
  void* ioData; /* output area */
  size_t ioDataLength;
} MFP_certIdentityBlock_params;

/* 1021: fills the buffer with random bytes. */
typedef struct MFP_pseudoRandomBytes_params {
  void* ioBuffer;
  size_t inBufferLength;
} MFP_pseudoRandomBytes_params;

/* 1022: a 20-byte digest; ioDigest null makes the callback allocate it. */
typedef struct MFP_hash_params {
  const void* inData;
  size_t inDataLength;
  void* ioDigest; /* output area of MFP_DIGEST_SIZE bytes, no length field */
} MFP_hash_params;

/* ---- Process and instances ------------------------------------------- */

/* Initialises the object runtime once per process. */
void MFP_init(void);

/* Binds a UDP socket (IPv4, any address, the port or any when 0) and
 * starts the instance's threads; null on failure or a null callback. */
MFP_instance_h MFP_instance_create(uint16_t port, MFP_crypto_callback_h callback, void* context);
/* Stops and joins the instance's threads, closes its socket and frees its
 * sessions, flows and ids; the clock thread ends with the last instance.
 * No other call on the instance may be running or follow. */
int MFP_instance_destroy(MFP_instance_h instance);
int MFP_instance_close_sessions(MFP_instance_h instance);
/* Moves the instance to a new UDP socket on the port (0: any) between two
 * passes of its network thread; -1 when the port cannot be bound. */
int MFP_instance_rebind(MFP_instance_h instance, uint16_t port);
/* Carries every datagram inside a TCP stream to the first reachable
 * server of the list (IPv4 and IPv6 entries; others skipped). */
int MFP_instance_use_tunnel(MFP_instance_h instance, const struct sockaddr_storage* servers, int count);
int MFP_instance_get_option(MFP_instance_h instance, int number, intptr_t* out_value);
int MFP_instance_set_option(MFP_instance_h instance, int number, const intptr_t* in_value);
int MFP_instance_local_address(MFP_instance_h instance, struct sockaddr* out_address, socklen_t* io_length);
/* Sends a responder hello echoing the given hello bytes (at most 255) to
 * the address, within the same per-address and total limit as answers to
 * received hellos. */
void MFP_hello_send(MFP_instance_h instance, int hello_version, int hello_length, const void* hello,
                    const struct sockaddr* address, socklen_t address_length);

/* ---- Ports and flows -------------------------------------------------- */

/* Port numbers 0-32767 (0 picks one); the new port's id. */
int MFP_port_open(MFP_instance_h instance, int port_number);
int MFP_port_close(MFP_instance_h instance, int port_id);
/* Blocks until a request whose session still exists is queued; the new
 * flow's id. Limits of 0 mean 65536. */
int MFP_port_accept(MFP_instance_h instance, int port_id, int send_limit, int receive_buffer, int flags,
                    int reserved);
/* As MFP_port_accept but never waits: MFP_read_nothing when no request
 * whose session still exists is queued. */
int MFP_port_accept_nowait(MFP_instance_h instance, int port_id, int send_limit, int receive_buffer, int flags,
                           int reserved);
int MFP_flow_open(MFP_instance_h instance, const struct sockaddr_storage* addresses, int count, int stagger,
                  const void* peer_identity, int identity_length, int peer_port, int send_limit,
                  int receive_buffer, int flags, int reserved);
int MFP_flow_open_sibling(MFP_instance_h instance, int flow_id, int peer_port, int send_limit, int receive_buffer,
                          int flags, int reserved);
int MFP_flow_add_addresses(MFP_instance_h instance, int flow_id, const struct sockaddr_storage* addresses,
                           int count, int stagger);
int MFP_flow_add_hello_sender(MFP_instance_h instance, int flow_id, mfp_external_hello_function_h sender,
                              void* sender_context, int delay);
int MFP_flow_close(MFP_instance_h instance, int flow_id);
/* One message of at most MFP_MAX_MESSAGE bytes; may block. The length. */
int MFP_flow_write(MFP_instance_h instance, int flow_id, const void* data, int length,
                   const MFP_reliability* limits, int last_message);
/* Never blocks: the message length (cut to the capacity; the rest is
 * lost), MFP_read_nothing, MFP_read_end or MFP_failed. */
int MFP_flow_read(MFP_instance_h instance, int flow_id, void* buffer, int capacity, uint32_t* out_sequence);
int MFP_flow_read_error(MFP_instance_h instance, int flow_id);
int MFP_flow_pending_messages(MFP_instance_h instance, int flow_id);
int MFP_flow_readable_bytes(MFP_instance_h instance, int flow_id);
int MFP_flow_unsent_bytes(MFP_instance_h instance, int flow_id);
int MFP_flow_session_state(MFP_instance_h instance, int flow_id);
/* Per-session values (MFP_option_*): 0-8 and 10-14 readable; 0-3 and 8
 * written from *(const intptr_t*)value, 4 stores the pointer value itself. */
int MFP_flow_get_option(MFP_instance_h instance, int flow_id, int number, intptr_t* out_value);
int MFP_flow_set_option(MFP_instance_h instance, int flow_id, int number, const void* value);
int MFP_flow_close_session(MFP_instance_h instance, int flow_id);
int MFP_flow_peer_address(MFP_instance_h instance, int flow_id, struct sockaddr* out_address,
                          socklen_t* io_length);
MFP_cert_h MFP_flow_peer_certificate(MFP_instance_h instance, int flow_id);

/* An id kept across a wait: a retained id is never handed out again, even
 * after its object is freed, until the count returns to 0. */
int MFP_id_retain(MFP_instance_h instance, int id);
int MFP_id_release(MFP_instance_h instance, int id);
int MFP_id_port_number(MFP_instance_h instance, int id, int which);

/* ---- Light-weight ports and polling ----------------------------------- */

int MFP_lwm_port_open(MFP_instance_h instance, int port_number, int byte_limit);
int MFP_lwm_port_close(MFP_instance_h instance, int id);
/* Address length 0 delivers locally. */
int MFP_lwm_sendto(MFP_instance_h instance, int id, const void* data, int length, const struct sockaddr* address,
                   socklen_t address_length, int destination_port);
int MFP_lwm_recvfrom(MFP_instance_h instance, int id, void* buffer, int capacity, struct sockaddr* address,
                     socklen_t* io_address_length, int* out_source_port);
int MFP_lwm_pending(MFP_instance_h instance, int id);
/* The number of items with returned events, 0 on time-out, -1 on failure;
 * one poller per event of an id at a time. */
int MFP_poll(MFP_instance_h instance, MFP_pollitem* items, int count, int timeout);
int MFP_select(MFP_instance_h instance, int bound, MFP_id_set* read_set, MFP_id_set* write_set,
               MFP_id_set* exception_set, int timeout);

#ifdef __cplusplus
}
#endif

#endif /* OV_INCLUDE_OVMFPENGINE_H_ */
