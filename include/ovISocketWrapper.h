// A connected (or listening) socket as the network foundation sees it,
// implemented by the transports (TCP descriptor wrapper, MFP socket
// wrapper). Reads and writes never block: NS_BASE_STREAM_WOULD_BLOCK
// instead; a Read of 0 bytes means the peer closed. RequestPoll asks the
// wrapper's polling service to call the listener's OnPollEvent, on the
// polling thread, once the socket is readable or writable as asked (both
// false stops polling); each request gives at most one event, and never
// before RequestPoll has returned, so a listener may ask again from its
// OnPollEvent without deepening the stack. Any thread may call; the
// wrapper guards itself.
#ifndef OV_INCLUDE_OVISOCKETWRAPPER_H_
#define OV_INCLUDE_OVISOCKETWRAPPER_H_

#include "nsISupports.h"
// After nsISupports.h: NSPR's headers must not come before the platform's
// PRUnichar.
#include <prio.h>
#include "nsString.h"

class ovIPeerIdentification;
class ovISocketWrapper;

#define OV_ISOCKETWRAPPER_IID \
  { 0x794c3d76, 0x197e, 0x444b, { 0x8c, 0x01, 0x05, 0x32, 0x78, 0x47, 0xbe, 0xf8 } }
#define OV_ISOCKETWRAPPERLISTENER_IID \
  { 0x59670c57, 0xd4c6, 0x4fd2, { 0xa6, 0x9d, 0xff, 0x85, 0xc1, 0x3b, 0xf0, 0xd4 } }

// Poll event bits (NSPR's).
#define OV_POLL_READABLE 0x01u
#define OV_POLL_WRITABLE 0x02u
#define OV_POLL_EXCEPTION 0x04u
#define OV_POLL_ERROR 0x08u
#define OV_POLL_INVALID 0x10u
#define OV_POLL_HANGUP 0x20u
// Exception, error, hang-up or an invalid descriptor.
#define OV_POLL_FAILURE_BITS (OV_POLL_EXCEPTION | OV_POLL_ERROR | OV_POLL_INVALID | OV_POLL_HANGUP)

class ovISocketWrapperListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISOCKETWRAPPERLISTENER_IID)
  NS_IMETHOD OnPollEvent(PRUint32 aFlags, ovISocketWrapper* aSocketWrapper) = 0;
};

class ovISocketWrapper : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISOCKETWRAPPER_IID)

  // Drops the poll listener and closes the socket.
  NS_IMETHOD Close() = 0;
  NS_IMETHOD Read(char* aBuffer, PRUint32 aCount, PRUint32* aRead) = 0;
  // Like Read, leaving the bytes queued.
  NS_IMETHOD Peek(char* aBuffer, PRUint32 aCount, PRUint32* aRead) = 0;
  NS_IMETHOD Write(const char* aBuffer, PRUint32 aCount, PRUint32* aWritten) = 0;
  NS_IMETHOD Available(PRUint32* aCount) = 0;
  NS_IMETHOD RequestPoll(ovISocketWrapperListener* aListener, PRBool aWantRead, PRBool aWantWrite) = 0;
  // Secures the connection to at least aLevel for aTargetPeer (required
  // unless the level is 0), with the TLS set-up and trust of aContext
  // (the network context, or what stands for it).
  NS_IMETHOD SetSecurity(PRUint32 aLevel, nsISupports* aContext, const nsACString& aTargetPeer) = 0;
  NS_IMETHOD GetSecurityLevel(PRUint32* aLevel) = 0;
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification** aIdentification) = 0;
  NS_IMETHOD GetPeerAddr(PRNetAddr* aAddress) = 0;
  NS_IMETHOD GetSelfAddr(PRNetAddr* aAddress) = 0;
  NS_IMETHOD GetConnectionFashion(nsACString& aFashion) = 0;
  NS_IMETHOD SetConnectionFashion(const nsACString& aFashion) = 0;
  NS_IMETHOD GetRelayHostname(nsACString& aHostname) = 0;
  NS_IMETHOD SetRelayHostname(const nsACString& aHostname) = 0;
  // Transport-specific set-up of the wrapped descriptor.
  NS_IMETHOD Init(PRFileDesc* aDescriptor) = 0;
  NS_IMETHOD InitWithLayer(PRFileDesc* aDescriptor, PRFileDesc* aLayer) = 0;
  // Starts the server side of TLS with the set-up and trust of aContext.
  NS_IMETHOD SetSSL(nsISupports* aContext) = 0;
  NS_IMETHOD GetFileDesc(PRFileDesc** aDescriptor) = 0;
  NS_IMETHOD GetOverlayFileDesc(PRFileDesc** aDescriptor) = 0;
};

#define OV_DECL_OVISOCKETWRAPPERLISTENER \
  NS_IMETHOD OnPollEvent(PRUint32 aFlags, ovISocketWrapper* aSocketWrapper) override;

#define OV_DECL_OVISOCKETWRAPPER                                                                   \
  NS_IMETHOD Close() override;                                                                     \
  NS_IMETHOD Read(char* aBuffer, PRUint32 aCount, PRUint32* aRead) override;                       \
  NS_IMETHOD Peek(char* aBuffer, PRUint32 aCount, PRUint32* aRead) override;                       \
  NS_IMETHOD Write(const char* aBuffer, PRUint32 aCount, PRUint32* aWritten) override;             \
  NS_IMETHOD Available(PRUint32* aCount) override;                                                 \
  NS_IMETHOD RequestPoll(ovISocketWrapperListener* aListener, PRBool aWantRead, PRBool aWantWrite) override; \
  NS_IMETHOD SetSecurity(PRUint32 aLevel, nsISupports* aContext, const nsACString& aTargetPeer) override; \
  NS_IMETHOD GetSecurityLevel(PRUint32* aLevel) override;                                          \
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification** aIdentification) override;              \
  NS_IMETHOD GetPeerAddr(PRNetAddr* aAddress) override;                                            \
  NS_IMETHOD GetSelfAddr(PRNetAddr* aAddress) override;                                            \
  NS_IMETHOD GetConnectionFashion(nsACString& aFashion) override;                                  \
  NS_IMETHOD SetConnectionFashion(const nsACString& aFashion) override;                            \
  NS_IMETHOD GetRelayHostname(nsACString& aHostname) override;                                     \
  NS_IMETHOD SetRelayHostname(const nsACString& aHostname) override;                               \
  NS_IMETHOD Init(PRFileDesc* aDescriptor) override;                                               \
  NS_IMETHOD InitWithLayer(PRFileDesc* aDescriptor, PRFileDesc* aLayer) override;                  \
  NS_IMETHOD SetSSL(nsISupports* aContext) override;                                             \
  NS_IMETHOD GetFileDesc(PRFileDesc** aDescriptor) override;                                       \
  NS_IMETHOD GetOverlayFileDesc(PRFileDesc** aDescriptor) override;

#endif  // OV_INCLUDE_OVISOCKETWRAPPER_H_
