/*
 * Draws one conversation into a chat window: stored and live messages, notices, history links,
 * topic and title. WindowShown fills a new window, LinkClicked pages through or deletes older
 * history, and ShowMessage adds a single message. They share mShownCount, which is both the number
 * of messages handled so far and the offset from the newest stored one at which ListSlice reads
 * on. The history has to be set before WindowShown or LinkClicked, and the window before
 * WindowShown if anything is to be drawn. WindowClosed drops the window and zeroes the counts.
 */
#include "chat/src/ovChatDisplay.h"

#include <ctime>

#include "mail/src/ovMessageResource.h"
#include "nsComponentManagerUtils.h"
#include "nsIDateTimeFormat.h"
#include "nsISimpleEnumerator.h"
#include "nsIStringBundle.h"
#include "nsServiceManagerUtils.h"
#include "ovChatErrors.h"
#include "ovICertificate.h"
#include "ovIChatHistory.h"
#include "ovIChatMessage.h"
#include "ovIChatWindow.h"
#include "ovIHostVersionService.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerRelationService.h"
#include "ovIResource.h"
#include "ovLog.h"
#include "ovModuleServices.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "chat"

namespace {

// Acknowledgement statuses that have a warning of their own, or none.
constexpr nsresult kNotAcknowledged = nsresult(0x86680003);
constexpr nsresult kTargetPeerOffline = nsresult(0x86680005);
constexpr nsresult kConnectionReset = nsresult(0x804B0014);
constexpr nsresult kSessionClosed = nsresult(0x86680001);

// Bundle key of the text shown in place of an empty topic.
const char kNoTopic[] = "NO_TOPIC";

// Breaks a time down into local calendar fields. Integer division rounds toward zero, so times
// before 1970 are corrected to round down: -1500000 microseconds divide to -1, the remainder is
// negative, and the result is second -2.
bool LocalDay(PRTime aTime, struct tm* aResult) {
  PRTime seconds = aTime / PR_USEC_PER_SEC;
  if (aTime % PR_USEC_PER_SEC < 0) --seconds;
  const time_t when = time_t(seconds);
  return localtime_r(&when, aResult) != nullptr;
}

nsresult FormatTime(nsIDateTimeFormat* aFormat, nsDateFormatSelector aDate, nsTimeFormatSelector aTime, PRTime aWhen,
                nsACString& aResult) {
  nsString text;
  nsresult rv = aFormat->FormatPRTime(nullptr, aDate, aTime, aWhen, text);
  NS_ENSURE_SUCCESS(rv, rv);
  CopyUTF16toUTF8(text, aResult);
  return NS_OK;
}

}  // namespace

ovChatDisplay::ovChatDisplay() = default;
ovChatDisplay::~ovChatDisplay() = default;

// The common name is the key for the version and peer lookups; the other two names are only
// displayed.
void ovChatDisplay::SetNames(const nsACString& aPartyCommonName, const nsACString& aPartyName,
                             const nsACString& aOwnName) {
  mPartyCommonName = aPartyCommonName;
  mPartyName = aPartyName;
  mOwnName = aOwnName;
}

void ovChatDisplay::SetHistory(ovIChatHistory* aHistory) { mHistory = aHistory; }

// A bundle set here takes precedence in Format; with null, Format falls back to the module's chat
// bundle.
void ovChatDisplay::SetBundle(nsIStringBundle* aBundle) { mBundle = aBundle; }

void ovChatDisplay::SetWindowProxy(ovIChatWindow* aWindow) { mWindow = aWindow; }

// A time on the same local day as aNow becomes the time alone, any other the weekday, a space, and
// the short date with the time.
nsresult ovChatDisplay::TimeText(PRTime aTime, PRTime aNow, nsACString& aResult) {
  aResult.Truncate();
  struct tm then {}, now {};
  NS_ENSURE_TRUE_LOGGED(LocalDay(aTime, &then) && LocalDay(aNow, &now), "localtime", NS_ERROR_ILLEGAL_VALUE);
  nsresult rv;
  nsCOMPtr<nsIDateTimeFormat> format = do_CreateInstance(NS_DATETIMEFORMAT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The day of the year alone would not do: the same day of another year has the same tm_yday.
  if (then.tm_year == now.tm_year && then.tm_yday == now.tm_yday)
    return FormatTime(format, kDateFormatNone, kTimeFormatSeconds, aTime, aResult);
  nsCString weekday, date;
  rv = FormatTime(format, kDateFormatWeekday, kTimeFormatNone, aTime, weekday);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = FormatTime(format, kDateFormatShort, kTimeFormatSeconds, aTime, date);
  NS_ENSURE_SUCCESS(rv, rv);
  aResult = weekday;
  aResult.Append(' ');
  aResult.Append(date);
  return NS_OK;
}

// Null means that the status deserves no warning, as when the stream or connection simply ended.
// Callers have to test for it, because AddWarning passes its key on unchecked.
const char* ovChatDisplay::WarningKeyFor(nsresult aStatus) {
  if (aStatus == kNotAcknowledged) return "MESSAGE_NOT_DELIVERED";
  if (aStatus == kTargetPeerOffline) return "PEER_OFFLINE_ERROR";
  if (aStatus == NS_BASE_STREAM_CLOSED || aStatus == kConnectionReset || aStatus == kSessionClosed) return nullptr;
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "FIX THIS : Unknown error code 0x%08x", unsigned(aStatus));
  return "UNKNOWN_ERROR";
}

// Both arguments are always handed over; keys that need fewer get empty strings.
nsresult ovChatDisplay::Format(const char* aKey, const nsACString& aArgument1, const nsACString& aArgument2,
                               nsACString& aResult) {
  nsIStringBundle* bundle = mBundle ? mBundle.get() : OV_GetChatBundle();
  NS_ENSURE_TRUE_LOGGED(bundle, "bundle", NS_ERROR_NOT_AVAILABLE);
  ovMessageResource message(bundle, aKey, aArgument1, aArgument2);
  return message.GetMessageUTF8(aResult);
}

nsresult ovChatDisplay::AddNotice(const char* aKey) {
  // Having no window counts as success here and in the other drawing methods: mWindow is null
  // again after WindowClosed, and events that arrive then are dropped without an error.
  if (!mWindow) return NS_OK;
  nsCString text, time;
  nsresult rv = Format(aKey, mPartyName, EmptyCString(), text);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "In %s, adding notice '%s'", mPartyName.get(), text.get());
  rv = TimeText(PR_Now(), PR_Now(), time);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mWindow->AddNotice(nsDependentCString(OV_CHAT_NOTICE_NOTIFICATION), time, text, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Works as AddNotice does, but under the warning class, so that the window can tell the two apart.
nsresult ovChatDisplay::AddWarning(const char* aKey) {
  if (!mWindow) return NS_OK;
  nsCString text, time;
  nsresult rv = Format(aKey, mPartyName, EmptyCString(), text);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = TimeText(PR_Now(), PR_Now(), time);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mWindow->AddNotice(nsDependentCString(OV_CHAT_NOTICE_WARNING), time, text, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// aId comes back through LinkClicked, which chooses its action by it.
nsresult ovChatDisplay::AddLink(const char* aKey, PRUint16 aId, bool aFlag) {
  if (!mWindow) return NS_OK;
  nsCString text;
  nsresult rv = Format(aKey, EmptyCString(), EmptyCString(), text);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mWindow->AddLink(text, aId, aFlag ? PR_TRUE : PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovChatDisplay::SetTopic(const nsACString& aTopic) {
  // Stored before the window test, so a topic that arrives without a window is still remembered.
  // mTopic keeps an empty topic empty; only the window gets the placeholder.
  mTopic = aTopic;
  if (!mWindow) return NS_OK;
  nsCString text(aTopic);
  if (text.IsEmpty()) {
    nsresult rv = Format(kNoTopic, EmptyCString(), EmptyCString(), text);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsresult rv = mWindow->SetTopic(text);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovChatDisplay::UpdateTitle() {
  if (!mWindow) return NS_OK;
  nsCString state, title;
  // The state word is looked up first, because it becomes the second argument of the title's own
  // text.
  nsresult rv = Format(mPartyOnline ? "ONLINE" : "OFFLINE", EmptyCString(), EmptyCString(), state);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Format("WINDOW_TITLE", mPartyName, state, title);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mWindow->SetTitle(title);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovChatDisplay::EnableSending(bool aEnable) {
  // Only enabling depends on mChatSupported. For a party without chat support a request to enable
  // is ignored with NS_OK, while one to disable still reaches the window.
  if ((aEnable && !mChatSupported) || !mWindow || !mWindowShown) return NS_OK;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "%sabling send button and topic change", aEnable ? "En" : "Dis");
  nsresult rv = mWindow->EnableSendButton(aEnable ? PR_TRUE : PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mWindow->EnableTopicChange(aEnable ? PR_TRUE : PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovChatDisplay::Refresh(bool aAtEnd) {
  if (!mWindow) return NS_OK;
  return mWindow->Refresh(aAtEnd ? PR_TRUE : PR_FALSE);
}

nsresult ovChatDisplay::NotifyIncoming() {
  if (!mWindow) return NS_OK;
  return mWindow->NotifyIncoming();
}

nsresult ovChatDisplay::ClearInput() {
  if (!mWindow) return NS_OK;
  return mWindow->ClearInput();
}

nsresult ovChatDisplay::Clear() {
  if (!mWindow) return NS_OK;
  nsresult rv = mWindow->Clear();
  NS_ENSURE_SUCCESS(rv, rv);
  // ListSlice reads from this offset, so without the reset a cleared window would skip the newest
  // messages. A failed clear leaves the count alone, since the lines may still be there.
  mShownCount = 0;
  return NS_OK;
}

// Gathers the three texts of a line without drawing it, for both ShowMessage and ListSlice. The
// sender's name comes from the local flag and the names set here, not from the message.
nsresult ovChatDisplay::ComposeLine(ovIChatMessage* aMessage, nsACString& aSender, nsACString& aTime,
                                    nsACString& aBody) {
  PRBool local = PR_FALSE;
  nsresult rv = aMessage->IsLocal(&local);
  NS_ENSURE_SUCCESS(rv, rv);
  aSender = local ? mOwnName : mPartyName;
  rv = aMessage->GetBody(aBody);
  NS_ENSURE_SUCCESS(rv, rv);
  PRTime stamp = 0;
  rv = aMessage->GetTimestamp(&stamp);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = TimeText(stamp, PR_Now(), aTime);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Composed message %p from %s%s", static_cast<void*>(aMessage),
              nsCString(aSender).get(), local ? "(local)" : "");
  return NS_OK;
}

// Adds one message after those already shown. The first message of an unknown type brings up a
// version notice and returns OV_ERROR_CHAT_INCOMPATIBLE_MESSAGE, which ListPending steps over;
// later ones are passed over with NS_OK.
nsresult ovChatDisplay::ShowMessage(ovIChatMessage* aMessage) {
  NS_ENSURE_TRUE_LOGGED(aMessage, "msg", NS_ERROR_NULL_POINTER);
  if (!mWindow) return NS_OK;
  nsCString type;
  nsresult rv = aMessage->GetEventType(type);
  NS_ENSURE_SUCCESS(rv, rv);
  const bool chat = type.EqualsLiteral(OV_CHAT_EVENT_TYPE_CHAT);
  const bool topic = type.EqualsLiteral(OV_CHAT_EVENT_TYPE_TOPIC);
  if (!chat && !topic) {
    if (mIncompatibleReported) {
      ++mShownCount;
      return NS_OK;
    }
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Incompatible chat version, msgtype %s", type.get());
    rv = AddNotice("YOU_HAVE_OLDER_VERSION");
    NS_ENSURE_SUCCESS(rv, rv);
    // Set only once the notice is in the window, so a failed attempt is repeated with the next
    // unknown message. WindowClosed does not reset it, so reopening the window does not repeat the
    // notice.
    mIncompatibleReported = true;
    return OV_ERROR_CHAT_INCOMPATIBLE_MESSAGE;
  }
  nsCString sender, time, body;
  rv = ComposeLine(aMessage, sender, time, body);
  NS_ENSURE_SUCCESS(rv, rv);
  if (chat) {
    rv = mWindow->AddChatLine(sender, time, body, PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    // A topic message changes the topic field and also leaves a notice in the conversation.
    rv = SetTopic(body);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString text;
    rv = Format("TOPIC_CHANGED", sender, body, text);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mWindow->AddNotice(nsDependentCString(OV_CHAT_NOTICE_TOPIC), time, text, PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ++mShownCount;
  return NS_OK;
}

namespace {

// The next stored resource of an enumerator, wrapped in a message; null at
// the end.
nsresult NextMessage(nsISimpleEnumerator* aMessages, ovIChatMessage** aResult) {
  *aResult = nullptr;
  PRBool more = PR_FALSE;
  // A null enumerator or a failing HasMoreElements counts as the end, so a listing stops there
  // without an error.
  if (!aMessages || NS_FAILED(aMessages->HasMoreElements(&more)) || !more) return NS_OK;
  nsCOMPtr<nsISupports> next;
  nsresult rv = aMessages->GetNext(getter_AddRefs(next));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
  NS_ENSURE_TRUE_LOGGED(resource, "resource", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIChatMessage> message = do_CreateInstance(OV_CHATMESSAGE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = message->SetResource(resource);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = message.forget().take();
  return NS_OK;
}

}  // namespace

// Shows the pending messages, which are the newest mPendingCount in the history, oldest first.
// With 10 stored and 3 pending, first is 7 and the messages at 7, 8 and 9 are read. If more are
// pending than stored, the mismatch is logged and reading starts at 0, which also keeps the
// unsigned subtraction from wrapping.
nsresult ovChatDisplay::ListPending() {
  const PRUint32 pending = mPendingCount;
  PRUint32 first = 0;
  if (pending > mHistoryCount) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH,
                 "Assertion failed: firstMsgToShow >= 0, Asked to process more messages ( %u) than actually are in "
                 "history ( %u)",
                 pending, mHistoryCount);
  } else {
    first = mHistoryCount - pending;
  }
  nsCOMPtr<nsISimpleEnumerator> messages;
  nsresult rv = mHistory->GetMessages(first, pending, OV_CHAT_HISTORY_ASCENDING, getter_AddRefs(messages));
  NS_ENSURE_SUCCESS(rv, rv);
  for (;;) {
    nsCOMPtr<ovIChatMessage> message;
    rv = NextMessage(messages, getter_AddRefs(message));
    NS_ENSURE_SUCCESS(rv, rv);
    if (!message) return NS_OK;
    // Going through ShowMessage raises mShownCount, so the ListSlice that follows in WindowShown
    // starts beyond the pending messages.
    rv = ShowMessage(message);
    // A stored line of an unknown type was announced once; the listing
    // goes on past it.
    if (rv == OV_ERROR_CHAT_INCOMPATIBLE_MESSAGE) continue;
    NS_ENSURE_SUCCESS(rv, rv);
  }
}

// Shows up to aCount older messages, newest first, beginning after the mShownCount newest. With 10
// stored and 3 shown, a slice of 4 skips the messages at 9, 8 and 7, reads 6, 5, 4 and 3, and
// leaves the count at 7. The offset holds only while the counted messages are the newest stored
// ones.
nsresult ovChatDisplay::ListSlice(PRUint32 aCount) {
  if (!mWindow) return NS_OK;
  nsCOMPtr<nsISimpleEnumerator> messages;
  nsresult rv = mHistory->GetMessages(mShownCount, aCount, OV_CHAT_HISTORY_DESCENDING, getter_AddRefs(messages));
  NS_ENSURE_SUCCESS(rv, rv);
  for (;;) {
    nsCOMPtr<ovIChatMessage> message;
    rv = NextMessage(messages, getter_AddRefs(message));
    NS_ENSURE_SUCCESS(rv, rv);
    if (!message) return NS_OK;
    nsCString sender, time, body, type;
    rv = ComposeLine(message, sender, time, body);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = message->GetEventType(type);
    NS_ENSURE_SUCCESS(rv, rv);
    if (type.EqualsLiteral(OV_CHAT_EVENT_TYPE_CHAT)) {
      // ShowMessage passes PR_TRUE here; this walk runs backward in time, so its lines must not be
      // added the same way.
      rv = mWindow->AddChatLine(sender, time, body, PR_FALSE);
      NS_ENSURE_SUCCESS(rv, rv);
    } else if (type.EqualsLiteral(OV_CHAT_EVENT_TYPE_TOPIC)) {
      // An old topic message does not go through SetTopic, as it would replace the current topic
      // with an outdated one. It therefore needs its own placeholder for an empty topic.
      if (body.IsEmpty()) {
        rv = Format(kNoTopic, EmptyCString(), EmptyCString(), body);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      nsCString text;
      rv = Format("TOPIC_CHANGED", sender, body, text);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = mWindow->AddNotice(nsDependentCString(OV_CHAT_NOTICE_TOPIC), time, text, PR_FALSE);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    // Messages of other types count too although nothing is drawn for them: the count is an offset
    // into the stored messages, and leaving one out would make the next slice read a message
    // twice.
    ++mShownCount;
  }
}

// Tells the user why the party may be offline, judging by the RelationStatus in the peer's
// metadata. Missing metadata or a status not tested below gives the plain offline explanation.
nsresult ovChatDisplay::RelationNotice() {
  nsresult rv;
  nsCOMPtr<ovIPeerAdapter> peers = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer;
  rv = peers->GetPeerByCommonName(mPartyCommonName, getter_AddRefs(peer));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(peer, "peer", NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIResource> metadata;
  rv = peer->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString status;
  if (metadata) {
    rv = metadata->GetProperty(nsDependentCString("RelationStatus"), status);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  const char* key = "PEER_OFFLINE_EXPLAIN";
  if (status.EqualsLiteral("established")) {
    nsCOMPtr<ovIPeerRelationService> relations = do_GetService(OV_PEERRELATIONSERVICE_CONTRACTID, &rv);
    nsCOMPtr<ovICertificate> certificate;
    // An established relation without an obtainable certificate is treated as not yet accepted.
    // The rv test comes first because relations is null when its service could not be had; only
    // the call's success matters, not the certificate itself.
    if (NS_FAILED(rv) || NS_FAILED(relations->GetRelationCertificate(peer, getter_AddRefs(certificate))))
      key = "PEER_HASNT_ACCEPTED";
  } else if (status.EqualsLiteral("invited")) {
    key = "PEER_HASNT_ACCEPTED";
  } else if (status.EqualsLiteral("inviting") || status.EqualsLiteral("requested")) {
    key = "ME_HAVENT_ACCEPTED";
  }
  return AddNotice(key);
}

// Fills a newly shown window. The order matters: the version decides whether history is listed at
// all, pending messages come before older ones, and the topic is set after the listing. An error
// on the way ends the filling and leaves what is already drawn.
nsresult ovChatDisplay::WindowShown() {
  NS_ENSURE_TRUE_LOGGED(mHistory, "mHistory", NS_ERROR_NOT_INITIALIZED);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Window with %s is %s", mPartyName.get(), "shown");
  // Set first, because EnableSending does nothing until the window counts as shown, and it is
  // called below for a party without chat.
  mWindowShown = true;
  mShownCount = 0;

  nsresult rv;
  nsCOMPtr<ovIHostVersionService> versions = do_GetService(OV_HOSTVERSIONSERVICE_CONTRACTID, &rv);
  PRInt32 major = 0, minor = 0;
  nsCString rest;
  if (NS_SUCCEEDED(rv)) rv = versions->GetVersion(mPartyCommonName.get(), &major, &minor, rest);
  // A failed version query is not fatal: mChatSupported keeps its earlier value.
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "GetPeerVersion(..) failed with 0x%08x", unsigned(rv));
  } else {
    // Chat needs version 0.54 or later: 0.53 fails, 0.54 passes, and 1.0 passes through its major
    // number although its minor is 0.
    mChatSupported = major >= 1 || minor >= 54;
  }

  nsCString topic;
  if (mChatSupported) {
    rv = mHistory->GetMessageCount(&mHistoryCount);
    NS_ENSURE_SUCCESS(rv, rv);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "There are %u messages ( %u pending) in history with %s", mHistoryCount,
                mPendingCount, mPartyName.get());
    if (mHistoryCount != 0) {
      nsCOMPtr<nsISimpleEnumerator> topics;
      // Asks for just one topic message, the newest. If there is none, topic stays empty and
      // SetTopic shows the placeholder.
      rv = mHistory->GetMessagesByType(nsDependentCString(OV_CHAT_EVENT_TYPE_TOPIC), 0, 1,
                                       OV_CHAT_HISTORY_DESCENDING, getter_AddRefs(topics));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<ovIChatMessage> newest;
      rv = NextMessage(topics, getter_AddRefs(newest));
      NS_ENSURE_SUCCESS(rv, rv);
      if (newest) {
        rv = newest->GetBody(topic);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      // Hiding and deleting concern the messages older than the pending ones, so the links are
      // left out when every stored message is pending.
      if (mPendingCount < mHistoryCount) {
        rv = AddLink("HIDE_HISTORY", OV_CHAT_LINK_HIDE_HISTORY, true);
        NS_ENSURE_SUCCESS(rv, rv);
        rv = AddLink("DELETE_HISTORY", OV_CHAT_LINK_DELETE_HISTORY, true);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      if (mPendingCount != 0) {
        rv = ListPending();
        NS_ENSURE_SUCCESS(rv, rv);
      }
      rv = ListSlice(4);
      NS_ENSURE_SUCCESS(rv, rv);
      // With 10 stored and 3 pending, the slice of 4 brings the count to 7, so the link to the
      // remaining 3 is added. At this point mHistoryCount is still the full total.
      if (mShownCount < mHistoryCount) {
        rv = AddLink("SHOW_HISTORY", OV_CHAT_LINK_SHOW_HISTORY, false);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      rv = Refresh(true);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    // From here on mHistoryCount leaves out the pending messages: 10 stored with 3 pending become
    // 7. LinkClicked relies on this when it deletes, and adds mPendingCount back when it needs the
    // total. The test keeps the unsigned difference from wrapping.
    mHistoryCount = mPendingCount < mHistoryCount ? mHistoryCount - mPendingCount : 0;
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Party doesn't support chat");
    rv = AddNotice("CHAT_NOT_SUPPORTED");
    NS_ENSURE_SUCCESS(rv, rv);
    rv = EnableSending(false);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Pending topic messages have set the topic while being listed; this last call settles it on the
  // newest stored one.
  rv = SetTopic(topic);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = UpdateTitle();
  NS_ENSURE_SUCCESS(rv, rv);
  if (!mPartyOnline) {
    rv = RelationNotice();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return Refresh(true);
}

void ovChatDisplay::WindowClosed() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Window with %s is %s", mPartyName.get(), "closed");
  mWindowShown = false;
  // Without the window the drawing methods turn into no-ops until SetWindowProxy supplies another.
  // The history, the names and the topic are kept for that next window.
  mWindow = nullptr;
  mHistoryCount = 0;
  mPendingCount = 0;
  mShownCount = 0;
}

nsresult ovChatDisplay::LinkClicked(PRUint16 aLinkId) {
  NS_ENSURE_TRUE_LOGGED(mHistory, "mHistory", NS_ERROR_NOT_INITIALIZED);
  if (!mWindow) return NS_OK;
  nsresult rv;
  switch (aLinkId) {
    case OV_CHAT_LINK_DELETE_HISTORY:
      // The count excludes the messages that were pending when the window was shown, so they are
      // not part of what is deleted. It is zeroed only after the removal succeeded.
      rv = mHistory->RemoveMessagesUpTo(mHistoryCount);
      NS_ENSURE_SUCCESS(rv, rv);
      mHistoryCount = 0;
      // Clearing also resets the shown count, so the slice below starts again from the newest
      // message left.
      rv = Clear();
      NS_ENSURE_SUCCESS(rv, rv);
      rv = ListSlice(4);
      NS_ENSURE_SUCCESS(rv, rv);
      return Refresh(true);
    case OV_CHAT_LINK_HIDE_HISTORY:
      // The next click on SHOW_HISTORY reads from this offset: with 3 pending, its slice starts at
      // 3 again and brings the hidden lines back.
      mShownCount = mPendingCount;
      rv = mWindow->HideHistory(OV_CHAT_LINK_HIDE_HISTORY);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = AddLink("SHOW_HISTORY", OV_CHAT_LINK_SHOW_HISTORY, false);
      NS_ENSURE_SUCCESS(rv, rv);
      // Nothing is left to hide now; the SHOW_HISTORY case enables the link again.
      return mWindow->SetLinkEnabled(OV_CHAT_LINK_HIDE_HISTORY, PR_FALSE);
    case OV_CHAT_LINK_SHOW_HISTORY:
      // The link is removed before the slice and added again only if older messages remain. With 7
      // older and 3 pending messages, 7 of them shown, the slice of 15 finds just 3 more, the
      // count reaches 10, and the link stays away.
      rv = mWindow->RemoveLink(OV_CHAT_LINK_SHOW_HISTORY);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = ListSlice(15);
      NS_ENSURE_SUCCESS(rv, rv);
      // The shown count holds the pending and live lines too: compare it
      // with all the stored ones, or the oldest few stay out of reach.
      if (mShownCount < mHistoryCount + mPendingCount) {
        rv = AddLink("SHOW_HISTORY", OV_CHAT_LINK_SHOW_HISTORY, false);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      rv = mWindow->SetLinkEnabled(OV_CHAT_LINK_HIDE_HISTORY, PR_TRUE);
      NS_ENSURE_SUCCESS(rv, rv);
      // Unlike the other refreshes, this one does not ask for the end, since the user has just
      // asked for older lines.
      return Refresh(false);
    default:
      // An unknown id is logged and otherwise ignored, so a stray click is no error for the
      // caller.
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Unexpected link id %u", unsigned(aLinkId));
      return NS_OK;
  }
}
